// The update install end to end: a running program holding the single-instance lock installs a
// signed release over its own executable and is replaced by it, with its arguments, in the
// same process; a program in a folder its user cannot write is refused before any download.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/services/child_process.h"
#include "support/cloud_test_server.h"
#include "support/minisign_keys.h"
#include "support/temp_dir.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The running program's next answer, past the log lines it echoes.
std::string next_answer(ChildProcess& running) {
    for (std::string line = running.read_line(); !line.empty(); line = running.read_line()) {
        if (line.starts_with("answer: ")) {
            return line.substr(8);
        }
    }
    return "no answer";
}

class UpdateRestart : public ::testing::Test {
  protected:
    UpdateRestart() {
        fs::create_directories(home / "bin");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        fs::copy_file(KESTROVA_UPDATE_RUNNING_PROGRAM, program);
        fs::permissions(program, fs::perms(0755));
    }

    // Has the server offer the release program, signed (hashed, or `legacy`).
    void offer_release(bool legacy) {
        const std::string release = read_file(KESTROVA_UPDATE_RELEASE_PROGRAM);
        server.answer_always(CloudRoute::Download, answer_with(200, release));
        server.answer_always(
            CloudRoute::Updates,
            answer_with(200, nlohmann::json{{"version", "0.2.0"},
                                            {"url", server.base_url() + "/download/kestrova"},
                                            {"signature", keys.sign(release, legacy)}}
                                 .dump()));
    }

    // The running program's command line with `arguments`, as `user` (root: as it is).
    std::vector<std::string> command(const std::vector<std::string>& arguments,
                                     uid_t user = 0) const {
        std::vector<std::string> line;
        if (user != 0) {
            line = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                    "--regid=" + std::to_string(user), "--clear-groups"};
        }
        line.insert(line.end(),
                    {"/usr/bin/env", "HOME=" + home.path().string(),
                     "XDG_DATA_HOME=" + (home / "data").string(),
                     "XDG_CACHE_HOME=" + (home / "cache").string(),
                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                     "XDG_RUNTIME_DIR=" + (home / "run").string(),
                     "KESTROVA_TEST_UPDATE_ENDPOINT=" + server.base_url() +
                         "/api/updates/{{target}}/{{arch}}/{{current_version}}",
                     "KESTROVA_TEST_UPDATE_KEY=" + keys.pubkey(),
                     "KESTROVA_TEST_RECORD=" + (home / "record").string(), program.string()});
        line.insert(line.end(), arguments.begin(), arguments.end());
        return line;
    }

    std::string log_text() const {
        return read_file(home / "data/com.kestrova.app/logs/kestrova.log");
    }

    TempDir home;
    CloudTestServer server;
    MinisignKeys keys;
    const fs::path program = home / "bin/kestrova";
};

TEST_F(UpdateRestart, TheInstalledReleaseReplacesTheProgramAndRunsWithItsArguments) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "a legacy signature" : "a hashed signature");
        fs::remove(home / "record");
        fs::copy_file(KESTROVA_UPDATE_RUNNING_PROGRAM, program,
                      fs::copy_options::overwrite_existing);
        offer_release(legacy);
        ChildProcess running(command({"--from-test", "two words"}));
        ASSERT_TRUE(running.started());
        EXPECT_EQ(next_answer(running), R"(ok {"version":"0.2.0","notes":null})");
        EXPECT_EQ(running.wait(std::chrono::seconds(60)), 0);

        EXPECT_EQ(read_file(program), read_file(KESTROVA_UPDATE_RELEASE_PROGRAM));
        EXPECT_EQ(fs::status(program).permissions(), fs::perms(0755));
        EXPECT_EQ(std::distance(fs::directory_iterator(home / "bin"), fs::directory_iterator()), 1);
        // The same process, the same arguments, and the lock released to the new image.
        EXPECT_EQ(read_file(home / "record"),
                  "--from-test\ntwo words\nclaimed\n" + std::to_string(running.pid()) + "\n");
        const std::string log = log_text();
        const size_t installing = log.rfind("INFO [update] installing 0.2.0");
        ASSERT_NE(installing, std::string::npos) << log;
        EXPECT_NE(log.find("INFO [update] downloaded and verified", installing), std::string::npos);
        EXPECT_NE(log.find("INFO Exiting Kestrova", installing), std::string::npos);
    }
    EXPECT_EQ(server.count(CloudRoute::Download), 2u);
}

TEST_F(UpdateRestart, AProgramInAFolderItsUserCannotWriteIsRefusedBeforeAnyDownload) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the program as another user";
    }
    // The home is reachable by the other user, its folders are theirs, the program's is not.
    fs::permissions(home.path(), fs::perms(0755));
    for (const char* folder : {"data", "cache", "config", "run"}) {
        fs::create_directories(home / folder);
        ASSERT_EQ(::chown((home / folder).c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(home / "bin", fs::perms(0755));
    offer_release(false);
    const std::string before = read_file(program);

    ChildProcess running(command({}, kNobody));
    ASSERT_TRUE(running.started());
    EXPECT_EQ(next_answer(running), R"(ok {"version":"0.2.0","notes":null})");
    nlohmann::ordered_json refusal;
    refusal["code"] = "update-install";
    refusal["detail"] = "the program at " + program.string() +
                        " cannot be replaced by this user; update it with the package manager "
                        "that installed it";
    EXPECT_EQ(next_answer(running), "error " + refusal.dump());
    EXPECT_EQ(running.wait(), 3);
    EXPECT_EQ(server.count(CloudRoute::Download), 0u);
    EXPECT_EQ(read_file(program), before);
}

}  // namespace
}  // namespace kestrova::test
