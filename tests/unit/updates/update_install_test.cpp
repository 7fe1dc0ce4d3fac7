/*
 * Runs the update installation against a loopback server and compares what it leaves behind: the
 * program file, its folder, the cache, the log and the pending update. Most cases follow the path
 * a page takes: a check stores an offer, the install command takes it, and the release is
 * downloaded, verified and put in place of the program. A success ends in an orderly exit without
 * an answer, while a refusal answers with an error and puts the offer back. Other cases call the
 * installer directly with an offer of their own, where the pending state plays no part.
 */
#include "updates/update_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "commands/command_list.h"
#include "commands/dispatcher.h"
#include "commands/update_commands.h"
#include "exit/orderly_exit.h"
#include "support/minisign_keys.h"
#include "system/tasks.h"
#include "unit/updates/update_fixture.h"
#include "updates/update_check.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::answer_with;
using test::CloudRoute;
using test::offer_answer;
using Answered = std::pair<bool, std::string>;

// Builds the whole answer body as text. The ordered JSON type keeps "code" ahead of "detail", so a
// body can be compared as a string without parsing it.
std::string install_error(const std::string& detail) {
    return nlohmann::ordered_json{{"code", "update-install"}, {"detail", detail}}.dump();
}

// Lists a folder so that a test can show no partial or temporary file was left. The error code
// keeps a missing folder from throwing: it gives an empty set, so a cache folder that was never
// created also counts as empty.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Taking an offer empties the state, and putting it back works only if no check has stored an
// outcome since the taking. "Found nothing" is such an outcome too: after it, as after the newer
// 0.3.0, the returned 0.2.0 is dropped.
TEST(PendingUpdateState, AFailedInstallPutsItsUpdateBackUnlessACheckDecidedMeanwhile) {
    const UpdateOffer found{"0.2.0", std::nullopt, "https://e.com/a", "sig"};
    const UpdateOffer newer{"0.3.0", std::nullopt, "https://e.com/b", "sig"};
    PendingUpdate pending;
    EXPECT_EQ(take_pending_update(pending), std::nullopt);

    store_check_outcome(pending, found);
    auto taken = take_pending_update(pending);
    ASSERT_TRUE(taken);
    EXPECT_EQ(take_pending_update(pending), std::nullopt);  // a second install finds nothing
    put_back_pending_update(pending, *taken);
    EXPECT_EQ(pending_offer(pending), found);

    taken = take_pending_update(pending);
    store_check_outcome(pending, std::nullopt);  // a check found nothing meanwhile
    put_back_pending_update(pending, *taken);
    EXPECT_EQ(pending_offer(pending), std::nullopt);

    store_check_outcome(pending, found);
    taken = take_pending_update(pending);
    store_check_outcome(pending, newer);  // a check found a newer one meanwhile
    put_back_pending_update(pending, *taken);
    EXPECT_EQ(pending_offer(pending), newer);
}

// Gives each test a program file to replace, a signing key, and a dispatcher whose tasks run on a
// real runtime. The download route serves the good release unless a test scripts another answer.
class UpdateInstall : public test::UpdatesTest {
  protected:
    // The dispatcher is given a callback that reaches the runtime through this object, so the
    // runtime must still exist whenever a command is invoked. The expectation turns a task that
    // could not be started into a test failure.
    UpdateInstall()
        : commands(app, [this](std::function<void()> task) {
              EXPECT_TRUE(runtime.spawn(std::move(task)));
          }) {
        app.tasks = &runtime;
        app.folders.cache = dir / "cache";
        app.updater.pubkey = keys.pubkey();
        app.updater.executable = program;
        app.updater.download_inactivity = std::chrono::seconds(1);
        fs::create_directories(program.parent_path());
        test::write_file(program, old_bytes);
        // An unusual mode, so that a release installed with default permissions would be noticed
        // when the mode is compared afterwards.
        fs::permissions(program, fs::perms(0750));
        register_all_commands(commands);
        server.answer_always(CloudRoute::Download, answer_with(200, release));
    }
    ~UpdateInstall() override {
        // Held and stalled answers are let go first, so that a task still waiting for the server
        // can end before the runtime is shut down.
        server.release();
        runtime.shut_down();
    }

    // Has a check find 0.2.0 with `signature` at the download route.
    void find_update(const std::string& signature) {
        // This answer serves one check only. A later check without a new script finds no update,
        // which the test with nothing pending relies on.
        server.answer(CloudRoute::Updates,
                      offer_answer("0.2.0", {{"signature", signature}},
                                   server.base_url() + "/download/kestrova-0.2.0"));
        ASSERT_TRUE(check_for_update(app, *app.pending_update));
        ASSERT_TRUE(pending_offer(*app.pending_update));
    }

    // Starts a call; its answer, if it ever comes, arrives through the future.
    std::future<Answered> start_call(const std::string& name) {
        // A promise can only be moved, so it is shared to let the responder's callback be copied.
        // If the last copy goes without being called, the promise is broken and the future throws
        // instead of blocking for good.
        auto answer = std::make_shared<std::promise<Answered>>();
        auto answered = answer->get_future();
        commands.invoke(Invocation{name, "main", nlohmann::json::object()},
                        Responder([answer](bool ok, std::string body) {
                            answer->set_value({ok, std::move(body)});
                        }));
        return answered;
    }
    // Blocks until the command answers, so it suits refusals. A successful install never answers
    // and has to be started with start_call.
    Answered call(const std::string& name) { return start_call(name).get(); }

    test::MinisignKeys keys;
    const std::string old_bytes = "the running program";
    // 17 bytes of text and 100000 of filler make 100017 bytes, enough for a test to alter a byte
    // deep inside or set a cap just below the size.
    const std::string release = "the new program, " + std::string(100000, 'n');
    const fs::path program = dir / "bin/kestrova";
    TaskRuntime runtime;
    Dispatcher commands;
};

TEST_F(UpdateInstall, PutsTheVerifiedReleaseInPlaceWithTheOldModeAndRestarts) {
    find_update(keys.sign(release));
    auto answer = start_call("install_update_command");
    // The orderly exit ends the event loop; the page is never answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The exit code is the only sign of success to wait for. The deadline turns an install that
    // never exits into a failed assertion instead of a hanging test.
    while (!shell.exit_code() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(shell.exit_code(), 0);
    // Stands in for what the program does once its event loop has ended. It comes before the
    // future is read and the restart path is checked.
    EXPECT_TRUE(settle_after_event_loop(app));
    // The call went without an answer: its responder was let go unanswered.
    EXPECT_THROW(answer.get(), std::future_error);
    // The restart names the resolved path, so the expected path is resolved too; a temporary
    // folder may lie behind a symbolic link.
    EXPECT_EQ(requested_restart(app), fs::canonical(program));
    EXPECT_EQ(test::read_file(program), release);
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
    // The program is alone in its folder: nothing used for the replacement stays beside it.
    EXPECT_EQ(names_in(program.parent_path()), (std::set<std::string>{"kestrova"}));
    EXPECT_TRUE(names_in(app.folders.cache).empty());
    const std::string log = log_text();
    const size_t installing = log.find("INFO [update] installing 0.2.0");
    const size_t verified = log.find("INFO [update] downloaded and verified");
    ASSERT_NE(installing, std::string::npos);
    ASSERT_NE(verified, std::string::npos);
    EXPECT_LT(installing, verified);
    EXPECT_LT(verified, log.find("INFO Exiting Kestrova"));

    const auto downloads = server.requests(CloudRoute::Download);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].target, "/download/kestrova-0.2.0");
    EXPECT_EQ(downloads[0].header("X-Kestrova-Version"), "0.1.21");
    EXPECT_EQ(downloads[0].header("Accept-Language"), "ru");
    EXPECT_TRUE(downloads[0].header("X-Kestrova-Install"));
    EXPECT_EQ(downloads[0].header_count("Authorization"), 0u);
}

TEST_F(UpdateInstall, ARefusedReleaseLeavesTheProgramAndKeepsTheUpdateForAnotherTry) {
    const std::string signature = keys.sign(release);
    std::string flipped = release;
    // Byte 5000 lies in the filler, so 'n' (0x6E) becomes 'N' (0x4E). The length stays the same
    // and only the signature can tell the difference.
    flipped[5000] ^= 0x20;
    test::MinisignKeys other;
    // The signature file's lines: the untrusted comment, the signature, the trusted comment and
    // its signature.
    const size_t trusted = signature.find("\ntrusted comment: ") + 1;
    // Only the text of the trusted comment changes. Both signatures stay, so the file's own
    // signature still matches and the comment's signature has to catch it.
    const std::string trusted_altered = signature.substr(0, trusted) +
                                        "trusted comment: kestrova 9.9.9" +
                                        signature.substr(signature.find('\n', trusted));
    // Cut just before the trusted comment, which leaves two of the four lines.
    const std::string truncated = signature.substr(0, trusted);
    struct Case {
        const char* name;
        std::string signature;
        test::ScriptedAnswer download;
        uint64_t cap;
        // Left empty where only the start of the message is compared.
        std::string error;
    };
    const uint64_t no_cap = kMaxUpdateBytes;
    const Case cases[] = {
        {"a flipped byte", signature, answer_with(200, flipped), no_cap,
         "the signature does not match the downloaded file"},
        {"another key", other.sign(release), answer_with(200, release), no_cap, ""},
        {"an altered trusted comment", trusted_altered, answer_with(200, release), no_cap,
         "the signature of the trusted comment does not match"},
        {"a truncated signature file", truncated, answer_with(200, release), no_cap,
         "the signature file is malformed: it has fewer than four lines"},
        {"a download over the cap", signature, answer_with(200, release), release.size() - 1,
         fmt::format("the download failed: the answer is larger than {} bytes",
                     release.size() - 1)},
        {"a stalled download", signature, test::answer_with_fault(test::Fault::Stall), no_cap,
         "the download failed: no data moved for 1 s"},
        {"a 404", signature, answer_with(404), no_cap, "the download answered 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round stores a fresh offer, because the signature under test travels in the offer
        // and not with the download.
        find_update(c.signature);
        server.answer_always(CloudRoute::Download, c.download);
        app.updater.max_download_bytes = c.cap;
        const auto [ok, body] = call("install_update_command");
        // Lets go of the stalled answer, which the client gave up after the one second of
        // inactivity set in the fixture.
        server.release();
        EXPECT_FALSE(ok);
        const auto error = nlohmann::json::parse(body);
        EXPECT_EQ(error["code"], "update-install");
        if (!c.error.empty()) {
            EXPECT_EQ(error["detail"], c.error);
        } else {
            EXPECT_TRUE(error["detail"].get<std::string>().starts_with("the file was signed with"))
                << body;
        }
        EXPECT_EQ(test::read_file(program), old_bytes);
        EXPECT_EQ(names_in(program.parent_path()), (std::set<std::string>{"kestrova"}));
        EXPECT_TRUE(names_in(app.folders.cache).empty());
        // The command took the offer, so finding one here shows that the refusal put it back.
        ASSERT_TRUE(pending_offer(*app.pending_update));
    }
    // The line is logged as an install begins, before the signature file is read, so the malformed
    // one counts too: seven cases, seven lines.
    EXPECT_EQ(log_count("INFO [update] installing 0.2.0"), std::size(cases));
    EXPECT_EQ(log_count("downloaded and verified"), 0u);
    EXPECT_EQ(shell.exit_code(), std::nullopt);

    // A malformed signature is refused before anything is downloaded.
    EXPECT_EQ(server.count(CloudRoute::Download), std::size(cases) - 1);

    // The update kept from the last refusal installs once the server is mended.
    server.answer_always(CloudRoute::Download, answer_with(200, release));
    app.updater.max_download_bytes = no_cap;
    store_check_outcome(*app.pending_update,
                        UpdateOffer{"0.2.0", std::nullopt,
                                    server.base_url() + "/download/kestrova-0.2.0", signature});
    auto answer = start_call("install_update_command");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shell.exit_code() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(shell.exit_code(), 0);
    EXPECT_EQ(test::read_file(program), release);
}

// The endpoint's `version` is not signed; the trusted comment is, and it decides.
TEST_F(UpdateInstall, OnlyAReleaseWhoseSignedVersionIsTheOfferedNewerOneIsTaken) {
    // Two rules apply in turn: the signed version must equal the offered one, and it must be newer
    // than the running 0.1.21. An offered 0.2.0 signed as 0.1.0 fails the first; 0.1.0 offered and
    // signed as such passes it and fails the second. An equal version is not newer.
    struct Case {
        const char* name;
        std::string offered;
        std::string trusted_comment;
        std::string error;
    };
    const Case cases[] = {
        {"another version signed", "0.2.0", "kestrova 0.3.0",
         "the signed release is 0.3.0, not the offered 0.2.0"},
        {"an older release offered as newer", "0.2.0", "kestrova 0.1.0",
         "the signed release is 0.1.0, not the offered 0.2.0"},
        {"an older release", "0.1.0", "kestrova 0.1.0",
         "the signed release 0.1.0 is not newer than the running 0.1.21"},
        {"the running release", "0.1.21", "kestrova 0.1.21",
         "the signed release 0.1.21 is not newer than the running 0.1.21"},
        {"no version signed", "0.2.0", "timestamp:1700000000\tfile:kestrova",
         "the trusted comment \"timestamp:1700000000\tfile:kestrova\" names no release"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signature is valid for the release in every case, so only the version named in the
        // trusted comment can cause the refusal.
        const UpdateOffer offer{c.offered, std::nullopt,
                                server.base_url() + "/download/kestrova-" + c.offered,
                                keys.sign(release, false, c.trusted_comment)};
        const auto installed = install_update(app, offer);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), c.error);
        EXPECT_EQ(test::read_file(program), old_bytes);
    }
    EXPECT_EQ(names_in(program.parent_path()), (std::set<std::string>{"kestrova"}));
    // The part after the hyphen belongs to the version and must not be cut off.
    const auto pre_release = signed_release_version("kestrova 1.4.0-rc.1");
    ASSERT_TRUE(pre_release);
    EXPECT_EQ(*pre_release, "1.4.0-rc.1");
}

TEST_F(UpdateInstall, WithNothingPendingItAnswersAtOnceAndSendsNothing) {
    EXPECT_EQ(call("install_update_command"),
              (Answered{false, install_error(kNothingPendingText)}));
    // A check that found 0.2.0, then one that found nothing.
    find_update(keys.sign(release));
    // The check itself succeeds but finds no update, and that outcome replaces the stored 0.2.0.
    ASSERT_TRUE(check_for_update(app, *app.pending_update));
    EXPECT_EQ(call("install_update_command"),
              (Answered{false, install_error(kNothingPendingText)}));
    EXPECT_EQ(server.count(CloudRoute::Download), 0u);
    EXPECT_EQ(log_count("installing"), 0u);
}

// The offer is taken when an install starts, not when it ends, and that is what keeps two installs
// from running side by side.
TEST_F(UpdateInstall, OfTwoInstallsAtOnceOneRunsAndTheOtherFindsNothing) {
    find_update(keys.sign(release));
    auto held = answer_with(404);
    held.hold = true;
    server.answer(CloudRoute::Download, held);
    auto first = start_call("install_update_command");
    // Once the request has reached the server, the first install has surely taken the offer.
    // Without this wait the second call could win it.
    ASSERT_TRUE(server.wait_for(CloudRoute::Download, 1));
    EXPECT_EQ(call("install_update_command"),
              (Answered{false, install_error(kNothingPendingText)}));
    server.release();
    EXPECT_EQ(first.get(), (Answered{false, install_error("the download answered 404")}));
    EXPECT_EQ(server.count(CloudRoute::Download), 1u);
    EXPECT_EQ(log_count("INFO [update] installing 0.2.0"), 1u);
    // The failed first install put its offer back, although another install had asked for it
    // meanwhile.
    EXPECT_TRUE(pending_offer(*app.pending_update));
}

// One check serves all three calls, since each refusal puts the offer back for the next.
TEST_F(UpdateInstall, NoProgramFileOrNoUsableKeyIsRefusedBeforeAnyDownload) {
    find_update(keys.sign(release));
    const fs::path folder = dir / "not-a-program";
    fs::create_directories(folder);
    // A path that exists but is a folder, and one where nothing exists. Both are named in the
    // error as configured.
    for (const fs::path& executable : {folder, dir / "missing/kestrova"}) {
        app.updater.executable = executable;
        const auto [ok, body] = call("install_update_command");
        EXPECT_FALSE(ok);
        EXPECT_EQ(body, install_error(fmt::format(
                            "the program at {} cannot be replaced by this user; update it with "
                            "the package manager that installed it",
                            executable.string())));
    }
    // With a replaceable program again, the key is the only thing left to refuse.
    app.updater.executable = program;
    app.updater.pubkey = "bm90IGEga2V5";  // "not a key"
    EXPECT_EQ(call("install_update_command"),
              (Answered{false, install_error("the update key is not a minisign public-key file")}));
    EXPECT_EQ(server.count(CloudRoute::Download), 0u);
    EXPECT_TRUE(pending_offer(*app.pending_update));
    EXPECT_EQ(test::read_file(program), old_bytes);
}

TEST_F(UpdateInstall, AFolderThisUserCannotWriteIsRefusedBeforeAnyDownload) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write any folder; the program test covers this through setpriv";
    }
    find_update(keys.sign(release));
    // The program file itself stays writable by its owner. The refusal comes from the folder,
    // which has to accept the replacement.
    fs::permissions(program.parent_path(), fs::perms(0555));
    const auto [ok, body] = call("install_update_command");
    // Restored before anything is checked, so that the folder can be cleaned up whatever the
    // expectations say.
    fs::permissions(program.parent_path(), fs::perms(0755));
    EXPECT_FALSE(ok);
    EXPECT_EQ(body, install_error(fmt::format(
                        "the program at {} cannot be replaced by this user; update it with the "
                        "package manager that installed it",
                        fs::canonical(program).string())));
    EXPECT_EQ(server.count(CloudRoute::Download), 0u);
}

// Uses an App of its own and calls the installer directly, without commands, a task runtime or a
// pending offer. The same offer is tried twice and only the trusted certificate changes between
// the tries.
TEST(UpdateInstallOverTls, DownloadsFromAnHttpsAddressTrustingOnlyTheGivenCertificate) {
    test::TempDir dir;
    test::CloudTestServer tls(test::CloudTestServer::Options{.https = true});
    test::MinisignKeys keys;
    const std::string release = "the new program over TLS";
    const fs::path program = dir / "bin/kestrova";
    fs::create_directories(program.parent_path());
    test::write_file(program, "old");
    App app;
    app.folders.data = dir / "data";
    app.folders.config_home = dir / "config";
    app.folders.cache = dir / "cache";
    app.updater.endpoint = tls.base_url() + test::kUpdatePath;
    app.updater.pubkey = keys.pubkey();
    app.updater.executable = program;
    tls.answer_always(CloudRoute::Download, answer_with(200, release));
    const UpdateOffer offer{"0.2.0", std::nullopt, tls.base_url() + "/download/kestrova",
                            keys.sign(release)};

    const auto untrusted = install_update(app, offer);
    ASSERT_FALSE(untrusted);
    // Only the start is compared, because the rest describes the failed connection in words this
    // test does not fix.
    EXPECT_TRUE(untrusted.error().starts_with("the download failed: ")) << untrusted.error();
    EXPECT_EQ(test::read_file(program), "old");

    app.cloud.ca_file = tls.certificate_file();
    const auto installed = install_update(app, offer);
    ASSERT_TRUE(installed) << installed.error();
    // A direct call returns the resolved path of the replaced program.
    EXPECT_EQ(*installed, fs::canonical(program));
    EXPECT_EQ(test::read_file(program), release);
}

}  // namespace
}  // namespace kestrova
