/*
 * Checks how an install token is read from disk, minted when the stored one is malformed, and sent
 * with API requests. The tests look at one result from several sides: the value install_token
 * returns, the content of install.token, the number of mint lines in the log and, for requests,
 * what the scripted server received. The file is the state they share, so a second call or a
 * parallel thread has to end up with the token already stored there.
 */
#include "cloud/install_identity.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "cloud/api.h"
#include "unit/cloud/cloud_fixture.h"

namespace kestrova {
namespace {

using test::CloudRoute;
using test::CloudTest;
using test::read_file;
using test::write_file;

// The length has to be tested as well, since find_first_not_of finds nothing wrong in an empty or
// short string.
bool lower_hex_64(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class InstallIdentity : public CloudTest {
  protected:
    std::filesystem::path file() const { return app.folders.data / "install.token"; }
};

TEST_F(InstallIdentity, KeepsAWellFormedTokenAndReplacesAMalformedOne) {
    const std::string upper(64, 'A');
    struct Case {
        std::string content;
        bool kept;
    };
    // Blanks around 64 hex digits are tolerated, and so are capitals. The malformed contents fail
    // in different ways: 63 digits are too short, while 63 digits plus "g" and 62 digits plus two
    // bytes above 0x7f have the right length but a wrong character.
    for (const Case& c :
         {Case{upper + "\n", true}, Case{" " + std::string(64, '7') + " ", true},
          Case{std::string(63, 'a'), false}, Case{std::string(63, 'a') + "g", false},
          Case{std::string(62, 'a') + "\xff\xfe", false}, Case{"", false}}) {
        write_file(file(), c.content);
        const size_t minted_before = log_count("[install] minted a new install token");
        const auto token = install_token(app);
        ASSERT_TRUE(token) << c.content;
        if (c.kept) {
            // The token comes back trimmed but otherwise unchanged. For " 77…7 " the first
            // non-blank is at 1, so substr(1, 64) is expected, while the file keeps its blanks.
            EXPECT_EQ(*token,
                      std::string_view(c.content).substr(c.content.find_first_not_of(' '), 64));
            EXPECT_EQ(read_file(file()), c.content);
            EXPECT_EQ(log_count("[install] minted a new install token"), minted_before);
        } else {
            EXPECT_TRUE(lower_hex_64(*token)) << *token;
            EXPECT_EQ(read_file(file()), *token);
            EXPECT_EQ(log_count("[install] minted a new install token"), minted_before + 1);
        }
    }
}

TEST_F(InstallIdentity, MintsIntoAFolderThatDoesNotExistYetWithPrivateModes) {
    const auto token = install_token(app);
    ASSERT_TRUE(token);
    EXPECT_TRUE(lower_hex_64(*token));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions alone to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(app.folders.data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(install_token(app).value(), *token);
    EXPECT_EQ(log_count("[install] minted a new install token"), 1u);
}

TEST_F(InstallIdentity, AnIdentityThatCannotBeReadIsNotReplaced) {
    std::filesystem::create_directories(file());  // reading a folder fails, but not as "missing"
    const auto token = install_token(app);
    ASSERT_FALSE(token);
    EXPECT_TRUE(std::filesystem::is_directory(file()));
    EXPECT_EQ(log_count("minted"), 0u);

    const auto sent =
        send_api_request(app, HttpRequest{"GET", api_base_url(app) + "/api/auth/me", {}, {}});
    // Without a readable identity the request fails before it reaches the server, rather than
    // going out without one.
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().code, ErrorCode::Unknown);
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(InstallIdentity, AFailingRandomSourceMintsNothing) {
    app.cloud.random_bytes = [](uint8_t*, size_t) { return false; };
    const auto token = install_token(app);
    ASSERT_FALSE(token);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(InstallIdentity, EightFirstRequestsAtOnceShareOneMintedIdentity) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this] {
            EXPECT_TRUE(send_api_request(
                app, HttpRequest{"GET", api_base_url(app) + "/api/auth/me", {}, {}}));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto requests = server.requests(CloudRoute::Me);
    ASSERT_EQ(requests.size(), 8u);
    for (const auto& request : requests) {
        // Comparing with the file, not just between requests, shows that the token sent is also
        // the one that was stored.
        EXPECT_EQ(request.header("X-Kestrova-Install"), read_file(file()));
    }
    EXPECT_EQ(log_count("[install] minted a new install token"), 1u);
}

TEST(HexText, IsTwoLowerCaseDigitsPerByte) {
    // 0x00 and 0x0f need a leading zero to keep two digits, and 0xa5 shows that the high half
    // comes first.
    const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(to_hex_lower(bytes), "000fa5ff");
}

}  // namespace
}  // namespace kestrova
