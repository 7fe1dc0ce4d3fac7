// The real program's orderly exits under AddressSanitizer, each a few times over: the tray's Quit
// and SIGTERM under a tray host, and SIGTERM where none runs and the tray shows the indicator's
// fallback icon, end it with zero and without a sanitizer report (a bad access, a leak, undefined
// behaviour). scripts/sanitize runs it on its build; a build without the sanitizer skips it, as
// the other program tests cover these exits there.

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "../services/child_process.h"
#include "../services/private_bus.h"
#include "../services/tray_host.h"
#include "program_on_screen.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using test::wait_until;

// `variable` (ASAN_OPTIONS, UBSAN_OPTIONS) as the test was given it, with the sanitizer's reports
// sent to a file "<log>.<pid>" of each process that reports instead of its standard error.
std::string options_logging_to(const char* variable, const fs::path& log) {
    const char* given = std::getenv(variable);
    const std::string options = given && *given ? std::string(given) + ":" : std::string();
    return std::string(variable) + "=" + options + "log_path=" + log.string();
}

enum class Quit { TrayMenu, Terminate };

struct ExitCase {
    const char* name;
    bool tray_host;  // without one the indicator shows a status icon of its own
    Quit quit;
};

constexpr ExitCase kExitCases[] = {
    {"TrayQuit", true, Quit::TrayMenu},
    {"TerminateUnderATrayHost", true, Quit::Terminate},
    {"TerminateBesideTheFallbackIcon", false, Quit::Terminate},
};

// Each case runs a few times, on a fresh X server and bus each: a fault that strikes one exit in
// two must not slip through.
constexpr int kRounds = 3;

class CleanExitProgram : public test::ProgramOnScreen,
                         public testing::WithParamInterface<std::tuple<ExitCase, int>> {
  protected:
    fs::path reports() const { return program.home / "sanitizer-reports"; }

    void SetUp() override {
#ifndef KESTROVA_UNDER_ADDRESS_SANITIZER
        GTEST_SKIP() << "built without AddressSanitizer";
#endif
        ProgramOnScreen::SetUp();
        ASSERT_TRUE(bus.running());
        write_settings(test::kSaveLocallySettings);
        fs::create_directories(reports());
    }

    std::vector<std::string> environment() const {
        const fs::path log = reports() / "report";
        return {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                options_logging_to("ASAN_OPTIONS", log), options_logging_to("UBSAN_OPTIONS", log)};
    }

    // Whether some client of the test's X server has named `atom`.
    bool atom_named(const char* atom) const {
        return XInternAtom(display, atom, True) != 0;
    }

    // The sanitizer reports written so far, whole.
    std::string report_text() const {
        std::string text;
        for (const fs::path& file : files_in(reports())) {
            text += file.filename().string() + ":\n" + test::read_file(file) + "\n";
        }
        return text;
    }

    test::PrivateBus bus;  // before the host and the program: both connect to it
};

TEST_P(CleanExitProgram, EndsWithZeroAndNoSanitizerReport) {
    const ExitCase& exit_case = std::get<0>(GetParam());
    std::optional<test::TrayHost> host;
    if (exit_case.tray_host) {
        host.emplace();
        ASSERT_TRUE(host->ready());
    }
    test::ChildProcess running(command(environment()));
    ASSERT_TRUE(running.started());
    if (host) {
        ASSERT_TRUE(wait_until([&] { return host->has_item() && host->menu().size() == 6; }))
            << "the icon never showed its menu\n"
            << log_text();
    } else {
        // The fallback icon, once shown, looks for the X system tray by its selection's name.
        ASSERT_TRUE(wait_until([&] { return atom_named("_NET_SYSTEM_TRAY_S0"); }))
            << "the indicator never showed its fallback icon\n"
            << log_text();
    }
    if (exit_case.quit == Quit::TrayMenu) {
        const auto entries = host->menu();
        ASSERT_EQ(entries.back().label, "Quit");
        ASSERT_TRUE(host->click(entries.back().id));
    } else {
        running.send_signal(SIGTERM);
    }
    const std::optional<int> code = running.wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "still running\n" << log_text();
    EXPECT_EQ(*code, 0) << log_text();
    EXPECT_EQ(report_text(), "");
}

INSTANTIATE_TEST_SUITE_P(OrderlyExits, CleanExitProgram,
                         testing::Combine(testing::ValuesIn(kExitCases),
                                          testing::Range(1, kRounds + 1)),
                         [](const testing::TestParamInfo<std::tuple<ExitCase, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "Round" +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace kestrova
