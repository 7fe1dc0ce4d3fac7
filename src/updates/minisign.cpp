/*
 * Reads minisign public keys and signature files and checks a file against them with libsodium.
 * read_update_public_key unwraps the key and passes it to parse_minisign_public_key, while
 * parse_minisign_signature reads the signature file. Parsing checks only shape and sizes;
 * verify_minisign then compares key ids, checks the file's signature and last the signature over
 * the trusted comment. Each failure comes back as text, and the first one ends the work.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "text/utf8.h"

namespace kestrova {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
    // The static runs sodium_init once, even with several threads calling. It answers 0 on the
    // first start, 1 when already started and -1 on failure, hence the >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The lines of a file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final line end adds no empty line, so "a\n" gives one line, but empty lines in between are
    // kept and count towards the positions the parsers use.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The bytes of a base64 text (the standard alphabet, with padding), or none.
std::optional<std::string> decode_base64(std::string_view text) {
    // Four characters carry three bytes, and the extra 3 cover a division that rounds down. A key
    // line of 56 characters gets room for 45 bytes and fills 42.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, sodium_base642bin can stop at a foreign character and still report
    // success, so the end is compared too. No characters are ignored, which means a space inside
    // the text also makes it fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Reads exactly N bytes with no check of its own; callers test the decoded size first.
template <size_t N>
void copy_bytes(std::array<uint8_t, N>& to, std::string_view from) {
    std::copy_n(from.begin(), N, to.begin());
}

// As minisign shows a key id: the 8 bytes as one little-endian number in hexadecimal.
std::string key_id_text(const std::array<uint8_t, 8>& id) {
    std::string text;
    // Walks from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 print as
    // 0807060504030201.
    for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
        text += fmt::format("{:02X}", *byte);
    }
    return text;
}

}  // namespace

Result<MinisignPublicKey, std::string> read_update_public_key(std::string_view pubkey) {
    // The key arrives as base64 of the whole key file, so two layers come off: this one, and the
    // file's second line in parse_minisign_public_key.
    const auto file = decode_base64(trim_white_space(pubkey));
    if (!file) {
        return unexpected(std::string("the update key is not base64"));
    }
    return parse_minisign_public_key(*file);
}

Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text) {
    const auto lines = lines_of(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return unexpected(std::string("the update key is not a minisign public-key file"));
    }
    const auto bytes = decode_base64(lines[1]);
    // The 42 bytes are the algorithm mark "Ed", the key id from offset 2 and the Ed25519 key from
    // offset 10. Testing the size here keeps the copies below within bounds.
    if (!bytes || bytes->size() != 2 + 8 + 32 || !bytes->starts_with("Ed")) {
        return unexpected(std::string("the update key is not a minisign Ed25519 key"));
    }
    MinisignPublicKey key;
    copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text) {
    auto malformed = [](std::string_view why) {
        return unexpected(fmt::format("the signature file is malformed: {}", why));
    };
    const auto lines = lines_of(file_text);
    if (lines.size() < 4) {
        return malformed("it has fewer than four lines");
    }
    if (!lines[0].starts_with(kUntrustedPrefix)) {
        return malformed("the first line is not an untrusted comment");
    }
    const auto signature = decode_base64(lines[1]);
    if (!signature || signature->size() != 2 + 8 + 64) {
        return malformed("the second line is not a signature");
    }
    MinisignSignature parsed;
    // The marks differ only in case: "ED" means the signature covers a hash of the file, "Ed" the
    // file's own bytes.
    if (signature->starts_with("ED")) {
        parsed.prehashed = true;
    } else if (!signature->starts_with("Ed")) {
        return malformed("the signature's algorithm is unknown");
    }
    copy_bytes(parsed.key_id, std::string_view(*signature).substr(2, 8));
    copy_bytes(parsed.signature, std::string_view(*signature).substr(10, 64));
    if (!lines[2].starts_with(kTrustedPrefix)) {
        return malformed("the third line is not a trusted comment");
    }
    // Kept byte for byte without its prefix, because verify_minisign feeds exactly this text into
    // the second signature check.
    parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) {
        return malformed("the fourth line is not a global signature");
    }
    copy_bytes(parsed.global_signature, *global);
    return parsed;
}

Result<void, std::string> verify_minisign(std::string_view file, const MinisignSignature& signature,
                                          const MinisignPublicKey& key) {
    if (!sodium_ready()) {
        return unexpected(std::string("the signature library could not start"));
    }
    // Comparing ids first lets the message name both keys when another key signed the file;
    // otherwise that case would look like a damaged download.
    if (signature.key_id != key.key_id) {
        return unexpected(fmt::format("the file was signed with the key {}, not the update key {}",
                                      key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    // Declared outside the if because message may point into it until the check below. The size is
    // BLAKE2b's full 64 bytes, which minisign uses, and another length would give a different
    // hash.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
    const auto* message = reinterpret_cast<const unsigned char*>(file.data());
    size_t message_length = file.size();
    if (signature.prehashed) {
        crypto_generichash(hash.data(), hash.size(), message, message_length, nullptr, 0);
        message = hash.data();
        message_length = hash.size();
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                    key.key.data()) != 0) {
        return unexpected(std::string("the signature does not match the downloaded file"));
    }
    // The global signature covers the 64 signature bytes followed by the comment, so a comment of
    // 20 bytes makes an 84-byte message. This ties the comment to this one signature; one taken
    // from another signature file fails here.
    std::string global_message(signature.signature.begin(), signature.signature.end());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0) {
        return unexpected(std::string("the signature of the trusted comment does not match"));
    }
    return {};
}

}  // namespace kestrova
