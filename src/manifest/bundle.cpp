/*
 * Packs a page's files into a Brotli-compressed bundle, serves them from it by request path, and
 * builds the hash entry that admits an inline script. `make_bundle` stores each file's plain size
 * beside its compressed bytes, and `serve_bundle_path` relies on that size to unpack the entry in
 * one call. The lookup always uses a leading '/', so the paths given to `make_bundle` must have
 * one.
 */
#include "manifest/bundle.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

namespace kestrova {
namespace {

std::string lower_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has its dot at 3 and its
    // slash at 5, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

Result<std::vector<uint8_t>, std::string> decompress(const BundleEntry& entry) {
    std::vector<uint8_t> plain(entry.plain_size);
    size_t decoded_size = plain.size();
    const auto status = BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(),
                                                &decoded_size, plain.data());
    // Data longer than the buffer makes the decoder fail, and shorter data shows in
    // `decoded_size`; either way a wrong `plain_size` is an error.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.plain_size) {
        return unexpected(std::string("a bundle entry could not be decompressed"));
    }
    return plain;
}

}  // namespace

std::string content_type_for_path(std::string_view path) {
    static const std::map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"bmp", "image/bmp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain; charset=utf-8"},
    };
    const auto found = types.find(lower_extension(path));
    return found == types.end() ? "application/octet-stream" : found->second;
}

Result<Bundle, std::string> make_bundle(const std::map<std::string, std::string>& files) {
    Bundle bundle;
    for (const auto& [path, plain] : files) {
        BundleEntry entry;
        entry.plain_size = plain.size();
        size_t stored_size = BrotliEncoderMaxCompressedSize(plain.size());
        // A bound of 0 means the library could not give one; the buffer is then the plain size
        // plus 1024 bytes.
        entry.stored.resize(stored_size == 0 ? plain.size() + 1024 : stored_size);
        // `stored_size` goes in as the buffer's capacity and comes out as the compressed length,
        // to which the buffer is then cut.
        stored_size = entry.stored.size();
        if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                   plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                                   &stored_size, entry.stored.data())) {
            return unexpected("the bundle file " + path + " could not be compressed");
        }
        entry.stored.resize(stored_size);
        bundle.entries.emplace(path, std::move(entry));
    }
    return bundle;
}

Result<BundleFile, std::string> serve_bundle_path(const Bundle& bundle, std::string_view path) {
    // A missing mark gives `npos`, the largest value, so the minimum still works: "/a.js?v=1#x" is
    // cut at 5 to "/a.js", and a path with neither mark stays whole.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    std::string key(path);
    if (key.empty() || key.front() != '/') {
        key.insert(key.begin(), '/');
    }
    auto found = bundle.entries.find(key);
    if (found == bundle.entries.end()) {
        // An unknown path gets the start page instead of an error. Path and content type are then
        // taken from the entry found, so the answer is labelled as HTML.
        found = bundle.entries.find("/index.html");
        if (found == bundle.entries.end()) {
            return unexpected(std::string("the page bundle holds no /index.html"));
        }
    }
    auto bytes = decompress(found->second);
    RETURN_IF_ERROR(bytes);
    return BundleFile{found->first, content_type_for_path(found->first), std::move(*bytes)};
}

std::string script_hash_entry(std::string_view plain_script) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(plain_script.data()),
                       plain_script.size());
    std::string base64(sodium_base64_ENCODED_LEN(digest.size(), sodium_base64_VARIANT_ORIGINAL),
                       '\0');
    sodium_bin2base64(base64.data(), base64.size(), digest.data(), digest.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing NUL: 32 digest bytes need 44 characters plus 1, and
    // the string is cut back to 44.
    base64.resize(std::char_traits<char>::length(base64.c_str()));
    return "'sha256-" + base64 + "'";
}

}  // namespace kestrova
