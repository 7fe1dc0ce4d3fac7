#pragma once
// Checking a file against a minisign signature with libsodium.
//
// The public-key file's second line is the base64 of "Ed", an 8-byte key id and the Ed25519
// key. The signature file's second line is the base64 of the algorithm ("ED": the file's
// BLAKE2b-512 hash is signed; "Ed": the file itself), the key id and the 64-byte signature;
// its third line is "trusted comment: " and the comment, and its fourth the base64 of the
// global signature over the signature followed by the comment. A file holds only when the key
// ids match and both signatures verify.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "system/result.h"

namespace kestrova {

struct MinisignPublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED"
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// From the manifest's `pubkey`: the base64 of the whole public-key file.
Result<MinisignPublicKey, std::string> read_update_public_key(std::string_view pubkey);

// From the public-key file's text.
Result<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view file_text);

Result<MinisignSignature, std::string> parse_minisign_signature(std::string_view file_text);

// Error: why the file does not hold.
Result<void, std::string> verify_minisign(std::string_view file, const MinisignSignature& signature,
                                          const MinisignPublicKey& key);

}  // namespace kestrova
