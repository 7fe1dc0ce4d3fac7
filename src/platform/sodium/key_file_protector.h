#pragma once
// The data protection used on Linux: XChaCha20-Poly1305 under a 32-byte key kept in a 0600
// file of the user's own (made on the first protect). A blob is "KT1", the 24-byte nonce and
// the sealed bytes; the label is the associated data, so another label, another key or one
// changed byte all fail to open.

#include <filesystem>

#include "platform/protect.h"

namespace kestrova {

class KeyFileProtector : public Protector {
  public:
    explicit KeyFileProtector(std::filesystem::path key_file);

    Result<std::string, std::string> protect(std::string_view plain,
                                             std::string_view label) override;
    Result<std::string, std::string> unprotect(std::string_view blob,
                                               std::string_view label) override;

  private:
    std::filesystem::path key_file_;
};

}  // namespace kestrova
