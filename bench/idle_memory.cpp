// The real program's memory at rest, as a task manager shows it: the proportional set size (PSS)
// of the program and of every process descending from it (WebKit's network and web processes)
// 10 s after a start with a fresh home (an empty History), on an X server and in a D-Bus session
// of its own. The baseline, measured the same way in the same run and interleaved with it: a
// window holding one empty web view (support/blank_web_view.cpp). Each start's figures per process
// are printed with the start's ratio program/baseline (each program start against the baseline
// started just before it, as the memory other programs share with them changes over a run); the
// counters are the medians over the starts, in MB, and "x_baseline" is the median ratio.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/integration/app/program_home.h"
#include "../tests/integration/capture/private_x_server.h"
#include "../tests/integration/services/child_process.h"
#include "../tests/integration/services/process_tree.h"
#include "support/figures.h"

namespace {

using kestrova::bench::median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kestrova::test::ChildProcess;
using kestrova::test::PrivateXServer;
using kestrova::test::program_name;
using kestrova::test::ProgramHome;
using kestrova::test::pss_kib;
using kestrova::test::with_descendants;

constexpr int kStarts = 5;
constexpr std::chrono::seconds kAtRest{10};

struct ProcessMemory {
    std::string name;
    double mb = 0;
};

struct StartMemory {
    std::vector<ProcessMemory> processes;  // the started program first

    double total_mb() const {
        double total = 0;
        for (const auto& process : processes) {
            total += process.mb;
        }
        return total;
    }
    double of(const std::string& name) const {
        double sum = 0;
        for (const auto& process : processes) {
            sum += process.name == name ? process.mb : 0;
        }
        return sum;
    }
};

// `root` and its descendants; nothing once `root` ended. A descendant that ended between the
// listing and its reading is left out.
std::optional<StartMemory> memory_of(pid_t root) {
    StartMemory memory;
    for (const pid_t pid : with_descendants(root)) {
        const std::string name = program_name(pid);
        const auto kilobytes = pss_kib(pid);
        if (!name.empty() && kilobytes) {
            memory.processes.push_back({name, double(*kilobytes) / 1024});
        } else if (pid == root) {
            return std::nullopt;
        }
    }
    return memory;
}

// One start of `binary` with everything of its own: an X server, a home and a D-Bus session.
// The whole start is one process group (setsid), ended together.
class StartOfItsOwn {
  public:
    explicit StartOfItsOwn(const std::string& binary) : server_("1920x1080x24") {
        if (!server_.started()) {
            return;
        }
        // The home's command sets the home's variables and ends with the real program, which
        // `binary` replaces. The session bus starts inside those variables, so that the
        // accessibility bus it starts lives in the home too, not in one shared with other runs.
        auto line = home_.command(server_.display_name());
        line.back() = binary;
        line.insert(line.end() - 1, {"dbus-run-session", "--"});
        line.insert(line.begin(), "/usr/bin/setsid");
        started_at_ = Clock::now();
        group_ = std::make_unique<ChildProcess>(line);
    }
    ~StartOfItsOwn() {
        if (!group_ || !group_->started()) {
            return;
        }
        // The group leader is setsid's own process (it runs env, and env dbus-run-session, in
        // its place), so its id is the group's.
        const pid_t group = group_->pid();
        ::kill(-group, SIGTERM);
        const auto limit = Clock::now() + std::chrono::seconds(10);
        while (::kill(-group, 0) == 0 && Clock::now() < limit) {
            group_->wait(std::chrono::milliseconds(0));  // the leader's zombie stays in the group
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (::kill(-group, 0) == 0) {
            ::kill(-group, SIGKILL);
        }
        group_->wait();
    }
    StartOfItsOwn(const StartOfItsOwn&) = delete;
    StartOfItsOwn& operator=(const StartOfItsOwn&) = delete;

    // The started binary's process with its descendants, `kAtRest` after the start; nothing
    // when it did not start or ended before.
    std::optional<StartMemory> memory_at_rest(const std::string& binary) const {
        if (!group_ || !group_->started()) {
            return std::nullopt;
        }
        std::this_thread::sleep_until(started_at_ + kAtRest);
        const std::string name = fs::path(binary).filename();
        for (const pid_t pid : with_descendants(group_->pid())) {
            if (program_name(pid) == name) {
                return memory_of(pid);
            }
        }
        return std::nullopt;
    }

  private:
    PrivateXServer server_;
    ProgramHome home_;
    Clock::time_point started_at_;
    std::unique_ptr<ChildProcess> group_;
};

void print_start(const char* what, int nth, const StartMemory& memory) {
    std::printf("%s start %d:", what, nth);
    for (const auto& process : memory.processes) {
        std::printf(" %s %.1f,", process.name.c_str(), process.mb);
    }
    std::printf(" total %.1f MB\n", memory.total_mb());
}

void BM_IdleMemory(benchmark::State& state) {
    const std::string program = KESTROVA_BINARY;
    const std::string baseline = BLANK_WEB_VIEW_BINARY;
    std::vector<double> totals, baselines, ratios, own, network, web;
    for (auto _ : state) {
        for (int nth = 1; nth <= kStarts; ++nth) {
            std::optional<StartMemory> blank, measured;
            {
                const StartOfItsOwn start(baseline);
                blank = start.memory_at_rest(baseline);
            }
            {
                const StartOfItsOwn start(program);
                measured = start.memory_at_rest(program);
            }
            if (!blank || !measured) {
                state.SkipWithError("a start did not run for 10 s");
                return;
            }
            print_start("baseline", nth, *blank);
            print_start("program", nth, *measured);
            ratios.push_back(measured->total_mb() / blank->total_mb());
            std::printf("start %d: program/baseline %.2f\n", nth, ratios.back());
            std::fflush(stdout);
            baselines.push_back(blank->total_mb());
            totals.push_back(measured->total_mb());
            own.push_back(measured->processes.front().mb);
            network.push_back(measured->of("WebKitNetworkProcess"));
            web.push_back(measured->of("WebKitWebProcess"));
        }
    }
    state.counters["program_MB"] = median(totals);
    state.counters["baseline_MB"] = median(baselines);
    state.counters["x_baseline"] = median(ratios);
    state.counters["own_MB"] = median(own);
    state.counters["network_MB"] = median(network);
    state.counters["web_MB"] = median(web);
}

BENCHMARK(BM_IdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
