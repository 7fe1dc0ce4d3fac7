/*
 * Checks minisign verification from the text of the key and signature to the verdict on a file.
 * Signatures come from a test key pair, are altered in one place at a time, and go through the
 * same three steps: read the key, parse the signature file, verify the bytes. Each step can refuse
 * with its own message, and the tests compare these texts so that a failure is known to come from
 * the intended step. The last test leaves the test keys aside and reads the key in the project's
 * own manifest.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "support/minisign_keys.h"
#include "system/private_files.h"

namespace kestrova {
namespace {

using test::MinisignKeys;

// The signature file with its line `index` (0-based) replaced.
std::string with_line(const std::string& file, size_t index, const std::string& line) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Takes lines that end in a newline, moving start just past each one; text after the last
    // newline would be dropped.
    for (size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(file.substr(start, end - start));
    }
    // at() throws for an index the file does not have, so a wrong case cannot pass unnoticed with
    // an unchanged file.
    lines.at(index) = line;
    std::string joined;
    for (const auto& each : lines) {
        joined += each + "\n";
    }
    return joined;
}

class Minisign : public ::testing::Test {
  protected:
    Result<void, std::string> check(const std::string& file, const std::string& signature_text,
                                    const std::string& pubkey) {
        // The key is read before the signature is parsed, so when both are bad the key's error is
        // the one returned.
        auto key = read_update_public_key(pubkey);
        RETURN_IF_ERROR(key);
        auto signature = parse_minisign_signature(signature_text);
        RETURN_IF_ERROR(signature);
        return verify_minisign(file, *signature, *key);
    }

    MinisignKeys keys;
    // The length is given explicitly: 1 byte for \x7f and 16 for the text make 17. The literal is
    // split because E and F are hex digits and would otherwise be read as part of the \x escape.
    // With the 70000 filler bytes the file has 70017.
    const std::string release = std::string(
                                    "\x7f"
                                    "ELF new release\n",
                                    17) +
                                std::string(70000, 'x');
};

TEST_F(Minisign, AFileSignedWithTheKeyHoldsHashedOrLegacy) {
    const auto hashed = keys.sign(release);
    ASSERT_TRUE(parse_minisign_signature(hashed));
    EXPECT_TRUE(parse_minisign_signature(hashed)->prehashed);
    EXPECT_TRUE(check(release, hashed, keys.pubkey()))
        << check(release, hashed, keys.pubkey()).error();
    // The second argument asks for the legacy form, which signs the file's bytes themselves
    // instead of their hash; the parsed signature records which of the two it is.
    const auto legacy = keys.sign(release, true);
    EXPECT_FALSE(parse_minisign_signature(legacy)->prehashed);
    EXPECT_TRUE(check(release, legacy, keys.pubkey()));
    // Line ends written the other way round change nothing.
    std::string crlf;
    for (const char c : hashed) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    EXPECT_TRUE(check(release, crlf, keys.pubkey()));
}

TEST_F(Minisign, RefusesWhatDoesNotHoldWithItsReason) {
    const auto signature = keys.sign(release);
    MinisignKeys other;
    std::string flipped = release;
    // Byte 100 lies in the filler after the 17-byte start, so one 'x' (0x78) becomes 'y' (0x79)
    // and the length stays the same.
    flipped[100] ^= 0x01;
    const auto lines_of_signature = [&](size_t count) {
        size_t at = 0;
        for (size_t i = 0; i < count; ++i) {
            // Each round moves just past the next newline, so the result keeps the line ends. The
            // count must not exceed the lines present: find() would give npos, and adding 1 wraps
            // to 0.
            at = signature.find('\n', at) + 1;
        }
        return signature.substr(0, at);
    };
    struct Case {
        const char* name;
        std::string file;
        std::string signature;
        std::string pubkey;
        std::string error;
    };
    const std::string pubkey = keys.pubkey();
    // Most rows spoil a single input and leave the others good, so the expected text can come from
    // one check alone. In the altered trusted comment the file's own signature still holds; the
    // refusal has to come from the global signature, which covers the comment.
    const Case cases[] = {
        {"a flipped byte", flipped, signature, pubkey,
         "the signature does not match the downloaded file"},
        {"a legacy signature of other bytes", flipped, keys.sign(release, true), pubkey,
         "the signature does not match the downloaded file"},
        {"an altered trusted comment", release,
         with_line(signature, 2, "trusted comment: kestrova 9.9.9"), pubkey,
         "the signature of the trusted comment does not match"},
        {"a truncated signature file", release, lines_of_signature(3), pubkey,
         "the signature file is malformed: it has fewer than four lines"},
        {"a cut global signature", release, with_line(signature, 3, "pfUsZ9yCbxUfye+jojy5"), pubkey,
         "the signature file is malformed: the fourth line is not a global signature"},
        {"a signature line that is not base64", release, with_line(signature, 1, "RUR*"), pubkey,
         "the signature file is malformed: the second line is not a signature"},
        {"no untrusted comment", release, with_line(signature, 0, "comment"), pubkey,
         "the signature file is malformed: the first line is not an untrusted comment"},
        {"no trusted comment", release, with_line(signature, 2, "kestrova"), pubkey,
         "the signature file is malformed: the third line is not a trusted comment"},
        {"an empty signature file", release, "", pubkey,
         "the signature file is malformed: it has fewer than four lines"},
        {"a key that is not base64", release, signature, "not base64!",
         "the update key is not base64"},
        {"a key of one line", release, signature,
         "dW50cnVzdGVkIGNvbW1lbnQ6IHg=", "the update key is not a minisign public-key file"},
    };
    for (const auto& c : cases) {
        const auto checked = check(c.file, c.signature, c.pubkey);
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), c.error) << c.name;
    }
    // A signature by another key is told apart by key id, before it could be reported as a
    // mismatch of the file. The message names both ids, so just its fixed parts are compared.
    const auto by_other = check(release, other.sign(release), pubkey);
    ASSERT_FALSE(by_other);
    EXPECT_TRUE(by_other.error().starts_with("the file was signed with the key "))
        << by_other.error();
    EXPECT_TRUE(by_other.error().find(", not the update key ") != std::string::npos);
}

TEST(MinisignKey, TheBuiltInKeyIsAMinisignKeyWithTheIdItsFileShows) {
    const auto text = read_whole_file(
        std::filesystem::path(KESTROVA_SOURCE_DIR) / "manifest/manifest.json", kStateFileLimit);
    ASSERT_TRUE(text);
    const auto manifest = parse_manifest(*text);
    ASSERT_TRUE(manifest);
    // at() throws if the manifest has no such entry and get() if it is not text, so either also
    // fails the test.
    const auto key = read_update_public_key(manifest->updater.at("pubkey").get<std::string>());
    ASSERT_TRUE(key) << key.error();
    // "minisign public key 9FBD5928386E9816": the id's bytes as one little-endian number.
    EXPECT_EQ(key->key_id,
              (std::array<uint8_t, 8>{0x16, 0x98, 0x6E, 0x38, 0x28, 0x59, 0xBD, 0x9F}));
}

}  // namespace
}  // namespace kestrova
