#pragma once
// A throwaway minisign key pair made with the minisign tool, and signatures made with it, for
// the update tests: the signed releases are checked exactly as the program checks real ones.

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace kestrova::test {

class MinisignKeys {
  public:
    MinisignKeys() {
        run("minisign -G -W -p " + quoted(dir / "key.pub") + " -s " + quoted(dir / "key.sec"));
    }

    // The manifest's form of the public key: the base64 of the whole key file.
    std::string pubkey() const {
        const std::string file = read_file(dir / "key.pub");
        std::string text(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL),
                         '\0');
        sodium_bin2base64(text.data(), text.size(),
                          reinterpret_cast<const unsigned char*>(file.data()), file.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);  // the terminating zero
        return text;
    }

    // The signature file's text for `bytes`: hashed ("ED"), or of the file itself with `legacy`;
    // the trusted comment names release 0.2.0 unless told otherwise.
    std::string sign(const std::string& bytes, bool legacy = false,
                     const std::string& trusted_comment = "kestrova 0.2.0") const {
        const auto file = dir / "release";
        write_file(file, bytes);
        std::filesystem::remove(dir / "release.minisig");
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(dir / "key.sec") +
            " -m " + quoted(file) + " -x " + quoted(dir / "release.minisig") + " -t " +
            quoted(trusted_comment) + " </dev/null");
        return read_file(dir / "release.minisig");
    }

  private:
    static std::string quoted(const std::filesystem::path& path) {
        return "'" + path.string() + "'";
    }
    static void run(const std::string& command) {
        if (std::system((command + " >/dev/null").c_str()) != 0) {
            throw std::runtime_error("minisign failed: " + command);
        }
    }

    TempDir dir;
};

}  // namespace kestrova::test
