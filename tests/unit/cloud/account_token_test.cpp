/*
 * Checks how the sign-in token is kept on disk: encrypted in the data folder with a key file in
 * the config folder, both readable by their owner alone. Storing takes two steps, protecting the
 * token and writing the resulting blob, and loading reverses them and trims blanks. Most tests
 * store a good token, then damage the blob or the key file and expect a load to give no token
 * without destroying anything. Several put the original bytes back at the end and load again,
 * which proves that the refusals changed nothing.
 */
#include "cloud/account_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "platform/sodium/key_file_protector.h"
#include "support/unprivileged.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudTest;
using test::read_file;
using test::write_file;

// Tests count this line to tell a token that fails to decrypt from one that is simply absent or
// blank; both load as no token.
constexpr const char* kUndecryptable =
    "[account] the stored token could not be decrypted on this profile; treating it as signed out";

// Counts calls and passes them to a real protector.
class CountingProtector : public Protector {
  public:
    explicit CountingProtector(std::filesystem::path key) : inner_(std::move(key)) {}
    Result<std::string, std::string> protect(std::string_view plain,
                                             std::string_view label) override {
        // Counted before the call is passed on, so failed attempts count too.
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
    // Some tests write the token file directly, without storing a token first, so the folder has
    // to exist beforehand.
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
    // The token must not be found in the file as plain text.
    EXPECT_EQ(read_file(token_file()).find("tok-1"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(token_file().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No test creates this file; protecting the first token does.
    const auto key = app.folders.config_home / "com.kestrova.app/token.key";
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StoredToken, BlanksOnlyReadAsNoTokenWithoutALogLine) {
    store(" \t\n");
    EXPECT_EQ(load_account_token(app), std::nullopt);
    // The blob decrypts correctly here and only its content is blank, so the warning about
    // decryption would be misleading.
    EXPECT_EQ(log_count(kUndecryptable), 0u);
}

TEST_F(StoredToken, AnEmptyFileIsNoTokenAndIsNeverUnprotected) {
    CountingProtector protector(dir / "key");
    app.cloud.protector = &protector;
    write_file(token_file(), "");
    EXPECT_EQ(load_account_token(app), std::nullopt);
    // The count shows that the empty file was recognised before the protector was asked. The
    // result alone could not, as a failed decryption gives no token either.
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
    // Flips the lowest bit of the middle byte and keeps the length, so only a check of the content
    // can notice it.
    flipped[flipped.size() / 2] ^= 0x01;
    // The key, the label and the content each have to match: every case breaks one of them, and
    // the last is no blob at all.
    const std::vector<Case> cases = {
        {"another key", other.protect("tok-2", kTokenProtectionLabel).value()},
        {"another label", KeyFileProtector(app.folders.config_home / "com.kestrova.app/token.key")
                              .protect("tok-2", "another.label")
                              .value()},
        {"a flipped byte", flipped},
        {"not a blob", "plain text"},
    };
    // Each load adds one line and each case loads twice, so the count goes from 0 to 2 after the
    // first case and reaches 8 after the fourth.
    size_t expected_lines = 0;
    for (const auto& c : cases) {
        write_file(token_file(), c.blob);
        EXPECT_EQ(load_account_token(app), std::nullopt) << c.name;
        EXPECT_EQ(log_count(kUndecryptable), ++expected_lines) << c.name;
        EXPECT_EQ(load_account_token(app), std::nullopt) << c.name;
        EXPECT_EQ(log_count(kUndecryptable), ++expected_lines) << c.name;
        // An unreadable blob is left in place, not deleted, so it can still be read if the right
        // key comes back.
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
    // 0644 lets group and others read, 0660 only the group, and 0604 only the others, so each of
    // these bits has to trigger the repair.
    for (const mode_t loose : {0644, 0660, 0604}) {
        SCOPED_TRACE(loose);
        ASSERT_EQ(::chmod(key.c_str(), loose), 0);
        EXPECT_EQ(load_account_token(app), "tok-4");
        struct stat info {};
        ASSERT_EQ(::stat(key.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // One line for each of the three modes.
    EXPECT_EQ(log_count("[auth] " + key.string() + " could be read by others; it is private again"),
              3u);
}

// Only a key file that is the user's own file at the key's path holds the key: a link there is
// not followed (nor made private through), a dangling one not written through, and another
// user's file is neither used nor replaced. Tokens then neither read nor get stored.
TEST_F(StoredToken, AKeyFileThatIsNotTheUsersOwnIsNotUsed) {
    store("tok-5");
    const auto key = app.folders.config_home / "com.kestrova.app/token.key";
    // Kept so that each case can place the genuine key. A refusal then comes from what the file
    // is, not from wrong key bytes.
    const std::string key_bytes = read_file(key);
    const auto elsewhere = dir / "elsewhere.key";
    struct Case {
        std::string name;
        std::function<void()> make;
        std::function<void()> expect_untouched;
    };
    // lstat does not follow links, so this describes the entry at the path itself.
    const auto mode_of = [](const std::filesystem::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    };
    std::vector<Case> cases = {
        {"a link to a key others can read",
         [&] {
             write_file(elsewhere, key_bytes);
             // Set explicitly because the mode of a newly created file depends on the umask. If
             // the link were followed for the repair, this would turn into 0600.
             ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
             std::filesystem::create_symlink(elsewhere, key);
         },
         [&] {
             EXPECT_TRUE(std::filesystem::is_symlink(key));
             EXPECT_EQ(mode_of(elsewhere).st_mode & 0777, 0644u);
             EXPECT_EQ(read_file(elsewhere), key_bytes);
         }},
        {"a dangling link", [&] { std::filesystem::create_symlink(dir / "made-through.key", key); },
         [&] {
             EXPECT_TRUE(std::filesystem::is_symlink(key));
             // Creating a key through the link would have made this file.
             EXPECT_FALSE(std::filesystem::exists(dir / "made-through.key"));
         }},
    };
    // Only root can give a file to another user.
    if (::geteuid() == 0) {
        // Root can read the file whatever its mode, so the refusal must come from comparing the
        // owner, not from a failed open.
        cases.push_back({"another user's key",
                         [&] {
                             write_file(key, key_bytes);
                             ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
                             ASSERT_EQ(::chown(key.c_str(), test::kNobody, test::kNobody), 0);
                         },
                         [&] {
                             const auto info = mode_of(key);
                             EXPECT_EQ(info.st_uid, test::kNobody);
                             EXPECT_EQ(info.st_mode & 0777, 0644u);
                             EXPECT_EQ(read_file(key), key_bytes);
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a link removes the link and not its target, and removing a missing file is no
        // error, so this clears the remains of any earlier case.
        std::filesystem::remove(key);
        std::filesystem::remove(elsewhere);
        c.make();
        EXPECT_EQ(load_account_token(app), std::nullopt);
        // Storing must fail as well. Making a fresh key here would mean replacing or writing
        // through an entry that is not the user's.
        EXPECT_FALSE(protect_account_token(app, "tok-6"));
        c.expect_untouched();
    }
    // With the genuine key back as an ordinary file the first token loads, so the token file was
    // untouched throughout.
    std::filesystem::remove(key);
    write_file(key, key_bytes);
    EXPECT_EQ(load_account_token(app), "tok-5");
}

TEST_F(StoredToken, ClearingIsSuccessAlsoWhenThereIsNone) {
    store("tok-3");
    EXPECT_TRUE(clear_account_token(app));
    EXPECT_FALSE(std::filesystem::exists(token_file()));
    // The second call finds no file and still succeeds, so callers need not check first.
    EXPECT_TRUE(clear_account_token(app));
    EXPECT_EQ(load_account_token(app), std::nullopt);
}

}  // namespace
}  // namespace kestrova
