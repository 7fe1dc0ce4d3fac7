#include "cloud/account_token.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/sodium/key_file_protector.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudTest;
using test::read_file;
using test::write_file;

constexpr const char* kUndecryptable =
    "[account] the stored token could not be decrypted on this profile; treating it as signed out";

// Counts calls and passes them to a real protector.
class CountingProtector : public Protector {
  public:
    explicit CountingProtector(std::filesystem::path key) : inner_(std::move(key)) {}
    Result<std::string, std::string> protect(std::string_view plain,
                                             std::string_view label) override {
        ++protects;
        return inner_.protect(plain, label);
    }
    Result<std::string, std::string> unprotect(std::string_view blob,
                                               std::string_view label) override {
        ++unprotects;
        return inner_.unprotect(blob, label);
    }
    int protects = 0;
    int unprotects = 0;

  private:
    KeyFileProtector inner_;
};

class StoredToken : public CloudTest {
  protected:
    StoredToken() { std::filesystem::create_directories(app.folders.data); }
    void store(const std::string& token) {
        auto blob = protect_account_token(app, token);
        ASSERT_TRUE(blob);
        ASSERT_TRUE(write_account_token(app, *blob));
    }
    std::filesystem::path token_file() const { return app.folders.data / "account.token"; }
};

TEST_F(StoredToken, IsStoredAsSentAndReadBackTrimmed) {
    store("tok-1\n");
    EXPECT_EQ(load_account_token(app), "tok-1");
    EXPECT_EQ(read_file(token_file()).find("tok-1"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(token_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto key = app.folders.config_home / "com.kestrova.app/token.key";
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoredToken, BlanksOnlyReadAsNoTokenWithoutALogLine) {
    store(" \t\n");
    EXPECT_EQ(load_account_token(app), std::nullopt);
    EXPECT_EQ(log_count(kUndecryptable), 0u);
}

TEST_F(StoredToken, AnEmptyFileIsNoTokenAndIsNeverUnprotected) {
    CountingProtector protector(dir / "key");
    app.cloud.protector = &protector;
    write_file(token_file(), "");
    EXPECT_EQ(load_account_token(app), std::nullopt);
    EXPECT_EQ(protector.unprotects, 0);
    EXPECT_FALSE(load_account_token(app));
}

TEST_F(StoredToken, ABlobThatDoesNotOpenIsNoTokenAndLogsEachTime) {
    store("tok-2");
    const std::string blob = read_file(token_file());
    const auto other_key = dir / "other.key";
    KeyFileProtector other(other_key);
    struct Case {
        std::string name;
        std::string blob;
    };
    std::string flipped = blob;
    flipped[flipped.size() / 2] ^= 0x01;
    const std::vector<Case> cases = {
        {"another key", other.protect("tok-2", kTokenProtectionLabel).value()},
        {"another label", KeyFileProtector(app.folders.config_home / "com.kestrova.app/token.key")
                              .protect("tok-2", "another.label")
                              .value()},
        {"a flipped byte", flipped},
        {"not a blob", "plain text"},
    };
    size_t expected_lines = 0;
    for (const auto& c : cases) {
        write_file(token_file(), c.blob);
        EXPECT_EQ(load_account_token(app), std::nullopt) << c.name;
        EXPECT_EQ(log_count(kUndecryptable), ++expected_lines) << c.name;
        EXPECT_EQ(load_account_token(app), std::nullopt) << c.name;
        EXPECT_EQ(log_count(kUndecryptable), ++expected_lines) << c.name;
        EXPECT_EQ(read_file(token_file()), c.blob) << c.name;
    }
    write_file(token_file(), blob);
    EXPECT_EQ(load_account_token(app), "tok-2");
}

// A key file others may read is made private again before the key is used, and the token it
// protects still reads.
TEST_F(StoredToken, AKeyFileOthersCanReadIsMadePrivateAgain) {
    store("tok-4");
    const auto key = app.folders.config_home / "com.kestrova.app/token.key";
    for (const mode_t loose : {0644, 0660, 0604}) {
        SCOPED_TRACE(loose);
        ASSERT_EQ(::chmod(key.c_str(), loose), 0);
        EXPECT_EQ(load_account_token(app), "tok-4");
        struct stat info {};
        ASSERT_EQ(::stat(key.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(log_count("[auth] " + key.string() + " could be read by others; it is private again"),
              3u);
}

TEST_F(StoredToken, ClearingIsSuccessAlsoWhenThereIsNone) {
    store("tok-3");
    EXPECT_TRUE(clear_account_token(app));
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    EXPECT_TRUE(clear_account_token(app));
    EXPECT_EQ(load_account_token(app), std::nullopt);
}

}  // namespace
}  // namespace kestrova
