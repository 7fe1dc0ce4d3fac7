// A 1920x1080 recording at 30 frames a second of a moving scene (the busy screen with text that
// scrolls and a video-like patch that changes every frame) on an X server of its own, once with
// the CPUs this process may use and once with the whole run pinned to two of them. Prints the
// shares of the grab deadlines that were grabbed, handed over, dropped and missed, the grab and
// hand-off times per frame, the CPU the encoder's threads used and what ffprobe reads from the
// file; and, as the baseline of the same run, the CPU and frame count of FFmpeg's own x11grab
// recording of the same screen with libx264 at the same preset and rate.
//   bench_recording [seconds]      (60 when not given)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "../tests/integration/capture/private_x_server.h"
#include "../tests/support/temp_dir.h"
#include "platform/linux/ffmpeg_encoder.h"
#include "platform/x11/frame_source.h"
#include "platform/x11/screen_grab.h"
#include "support/busy_screen.h"
#include "support/x_screen_picture.h"
#include "system/cpu_count.h"
#include "video/recording_capture.h"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

// The size of the X server's screen, of the painted picture, of the recorded area and of the
// baseline's grab, so both recordings cover the same pixels.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
// Given to the program's encoder and to the baseline's libx264 alike; the CPU ratio printed at the
// end compares equal settings because of it.
const char* const kPreset = "veryfast";

// Runs the command through the shell and gathers what it writes to standard output; its error
// output is not captured. The result is empty when the pipe can't be opened.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

// ffprobe's frame count and duration of the file.
std::string probed(const std::filesystem::path& file) {
    // The single quotes make the shell take the path as one word, even with spaces in it.
    std::string text = output_of(
        "ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames:format=duration "
        "-of default=noprint_wrappers=1 '" +
        file.string() + "'");
    // ffprobe prints one value to a line; joined by spaces they fit at the end of a line of the
    // report.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The busy screen on the root, a column of text scrolling over it and a video-like patch that
// changes every frame, painted 30 times a second on a connection of its own.
class MovingScene {
  public:
    // The X server must already be running. The thread starts last because paint() uses the
    // windows, the image and the graphics context made here; from then on the connection is left
    // to that thread until the destructor has joined it.
    explicit MovingScene(const std::string& display_name)
        : display_(XOpenDisplay(display_name.c_str())) {
        bench::show_on_root(display_, bench::busy_screen(kWidth, kHeight));
        text_ = make_window(80, 120, 900, 760);
        patch_ = make_window(1160, 560, 640, 360);
        // Four bytes a pixel, 921,600 in all. The image made next points into this buffer and
        // doesn't copy it, so the vector must not be resized afterwards.
        pixels_.resize(size_t{640} * 360 * 4);
        patch_image_ =
            XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                         reinterpret_cast<char*>(pixels_.data()), 640, 360, 32, 0);
        gc_ = XCreateGC(display_, text_, 0, nullptr);
        thread_ = std::thread([this] { paint(); });
    }
    // The thread is joined before anything it draws with is freed. It sees the flag at the top of
    // its loop, so this may wait for the frame in progress and its sleep.
    ~MovingScene() {
        stop_ = true;
        thread_.join();
        // XDestroyImage also frees the image's data, but these bytes belong to the vector;
        // clearing the pointer prevents a double free.
        patch_image_->data = nullptr;
        XDestroyImage(patch_image_);
        XFreeGC(display_, gc_);
        XCloseDisplay(display_);
    }

  private:
    Window make_window(int x, int y, unsigned w, unsigned h) {
        XSetWindowAttributes attributes{};
        // A window manager leaves such a window alone, so it appears without a frame at exactly
        // the place asked for.
        attributes.override_redirect = True;
        attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
        const Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0,
                                            CopyFromParent, InputOutput, CopyFromParent,
                                            CWOverrideRedirect | CWBackPixel, &attributes);
        XMapWindow(display_, window);
        return window;
    }

    // Redraws the whole text column and patch for each frame, waits for the server to carry it
    // out, then sleeps until the next frame is due.
    void paint() {
        const auto first = Clock::now();
        for (uint64_t frame = 0; !stop_; ++frame) {
            XSetForeground(display_, gc_, WhitePixel(display_, DefaultScreen(display_)));
            XFillRectangle(display_, text_, gc_, 0, 0, 900, 760);
            XSetForeground(display_, gc_, BlackPixel(display_, DefaultScreen(display_)));
            // The lines are 19 pixels apart and move up 3 a frame, wrapping within one line: frame
            // 6 gives 18, frame 7 gives 21 % 19 = 2. With 42 lines the last baseline is still at
            // 779 at offset 18, below the window's 760 rows, so no gap opens at the bottom.
            const int offset = static_cast<int>(frame * 3 % 19);
            for (int line = 0; line < 42; ++line) {
                // The frame number stands in each line, so the text differs from frame to frame
                // beyond its movement; the number at the left goes up by one every six frames.
                const std::string text = fmt::format(
                    "{:5}  The quick brown fox jumps over the lazy dog; recording frame {}",
                    frame / 6 + line, frame);
                XDrawString(display_, text_, gc_, 12, 18 + line * 19 - offset, text.data(),
                            static_cast<int>(text.size()));
            }
            for (uint32_t y = 0; y < 360; ++y) {
                for (uint32_t x = 0; x < 640; ++x) {
                    uint8_t* p = &pixels_[(size_t{y} * 640 + x) * 4];
                    const double t = frame / 30.0;
                    // The waves stay between 1 and 255, so the cast can't overflow. The next byte
                    // is a diagonal ramp that wraps instead: x 639, y 359 at frame 0 gives 998 &
                    // 0xFF = 230.
                    p[0] = static_cast<uint8_t>(128 + 127 * std::sin(x / 37.0 + t * 3));
                    p[1] = static_cast<uint8_t>((x + y + frame * 5) & 0xFF);
                    p[2] = static_cast<uint8_t>(128 + 127 * std::cos(y / 23.0 - t * 2));
                    p[3] = 0;
                }
            }
            XPutImage(display_, patch_, gc_, patch_image_, 0, 0, 0, 0, 640, 360);
            // Waits until the server has processed the drawing, so that requests can't pile up
            // when it is slower than the loop.
            XSync(display_, False);
            // Each deadline is counted from the first frame, not from the last, so a slow frame
            // doesn't delay the ones after it. A deadline already past returns at once.
            std::this_thread::sleep_until(first + std::chrono::microseconds(33'333 * (frame + 1)));
        }
    }

    Display* display_;
    Window text_ = 0;
    Window patch_ = 0;
    GC gc_{};
    std::vector<uint8_t> pixels_;
    XImage* patch_image_ = nullptr;
    // Set by the destructor's thread and read by the painting thread, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Durations of one step per frame, kept by the capture thread.
struct StepTimes {
    // Guards both vectors: the timing wrappers add to them while frames are grabbed and handed
    // over, and run_once reads them for the report.
    std::mutex mutex;
    std::vector<double> grab_ms;
    std::vector<double> hand_off_ms;

    // The value at a share of the sorted list, sorted in a copy so the caller's order stays. Four
    // values at 0.5 give index 2, the upper middle one; the bound keeps a share of 1 from reading
    // past the end. No values give 0.
    static double at(std::vector<double> values, double share) {
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
    }
};

// Passes each grab on to the real grabber and notes how long it took, failed grabs included; the
// result goes back unchanged.
class TimedGrabber : public ScreenGrabber {
  public:
    TimedGrabber(std::unique_ptr<ScreenGrabber> real, StepTimes& times)
        : real_(std::move(real)), times_(times) {}
    Result<void, std::string> grab_into(const PhysicalRect& rect, uint8_t* rgba,
                                        GrabTimings& timings) override {
        const auto start = Clock::now();
        auto grabbed = real_->grab_into(rect, rgba, timings);
        std::lock_guard lock(times_.mutex);
        times_.grab_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        return grabbed;
    }

  private:
    std::unique_ptr<ScreenGrabber> real_;
    // Not owned: the times must outlive the grabber, which holds in run_once because they are
    // declared before the source and the capture.
    StepTimes& times_;
};

// The frame source with the hand-over of each frame timed.
class TimedSource : public FrameSource {
  public:
    TimedSource(std::unique_ptr<FrameSource> real, StepTimes& times)
        : real_(std::move(real)), times_(times) {}
    Result<std::unique_ptr<FrameCapture>, std::string> prepare(const PhysicalRect& area) override {
        auto capture = real_->prepare(area);
        // A failed preparation goes back to the caller as it is, before there is a capture to
        // wrap.
        RETURN_IF_ERROR(capture);
        return std::unique_ptr<FrameCapture>(
            std::make_unique<TimedCapture>(std::move(*capture), times_));
    }

  private:
    class TimedCapture : public FrameCapture {
      public:
        TimedCapture(std::unique_ptr<FrameCapture> real, StepTimes& times)
            : real_(std::move(real)), times_(times) {}
        Result<void, std::string> begin(FrameHandler handler,
                                        GrabFailureHandler on_grab_failure) override {
            // The wrapped handler uses this object's times, so this object must live as long as
            // the real capture may call it. What is measured is how long the caller of the handler
            // is held up, and the handler's answer is passed back unchanged.
            return real_->begin(
                [this, handler](const GrabbedFrame& frame) {
                    const auto start = Clock::now();
                    auto handled = handler(frame);
                    std::lock_guard lock(times_.mutex);
                    times_.hand_off_ms.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                    return handled;
                },
                std::move(on_grab_failure));
        }
        Result<void, std::string> stop() override { return real_->stop(); }
        GrabCounters counters() const override { return real_->counters(); }

      private:
        std::unique_ptr<FrameCapture> real_;
        StepTimes& times_;
    };
    std::unique_ptr<FrameSource> real_;
    StepTimes& times_;
};

// CPU seconds of this process's threads named "kestrova-enc" (the encoder's and libx264's).
double encoder_cpu_seconds() {
    double ticks = 0;
    DIR* tasks = opendir("/proc/self/task");
    // If the directory can't be opened the loop doesn't run and the sum is 0. The entry \"..\"
    // leads to the stat of the process as a whole, which bears the main thread's name and so fails
    // the name test below.
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The name stands in parentheses and may itself hold spaces or parentheses, so it reaches
        // from the first opening to the last closing one. A thread that ended meanwhile leaves the
        // text empty and is skipped.
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            text.substr(open + 1, close - open - 1) != "kestrova-enc") {
            continue;
        }
        // Skips the parenthesis and the space after it, so the first word read is field 3 of the
        // line; that is why the count starts at 3.
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15) {
                ticks += std::stod(field);  // utime, stime
            }
        }
    }
    if (tasks) {
        closedir(tasks);
    }
    // Clock ticks to seconds: at 100 ticks a second, 250 ticks are 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One whole measurement: records the scene, reports, then lets FFmpeg record the same screen.
// Returns 1 when the server or the recording doesn't start or the recording can't be finished; a
// failed baseline shows in the printed status but still returns 0. Locals end in reverse order, so
// the scene closes its connection before the server goes.
int run_once(int seconds) {
    test::PrivateXServer server(fmt::format("{}x{}x24", kWidth, kHeight));
    if (!server.started()) {
        fmt::print(stderr, "Xvfb did not start\n");
        return 1;
    }
    MovingScene scene(server.display_name());
    test::TempDir dir;
    const auto file = dir / "video-20250102-030405.mp4";
    StepTimes times;
    // The grabber is wrapped inside the source and the source from outside, so both steps of a
    // frame land in the same times. The lambda refers to the server and the times, which are
    // declared earlier and outlive it.
    TimedSource source(
        make_x11_frame_source({server.display_name(),
                               [&] {
                                   return std::make_unique<TimedGrabber>(
                                       make_x11_screen_grabber(server.display_name()), times);
                               }}),
        times);
    const auto started = Clock::now();
    auto capture = RecordingCapture::start(source, ffmpeg_video_encoder_factory({kPreset}), file,
                                           {0, 0}, {0, 0, kWidth, kHeight});
    if (!capture) {
        fmt::print(stderr, "the recording did not start: {}\n", capture.error());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Read before the stop, since threads that end with the recording would take their figures
    // with them. The wall time is taken right after it, to cover the same span.
    const double encoder_cpu = encoder_cpu_seconds();
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    // An error here is reported but doesn't end the run: the counters and the file are still
    // evaluated.
    if (auto stopped = capture->stop(); !stopped) {
        fmt::print(stderr, "the capture ended: {}\n", stopped.error());
    }
    const RecordingCounters counters = capture->counters();
    // The file has to be finished before ffprobe reads it further down.
    auto frames = capture->recorder()->finish_recording();
    if (!frames) {
        fmt::print(stderr, "the recording did not finish: {}\n", frames.error());
        return 1;
    }
    // A deadline was either grabbed or missed, and the two together are the whole of the
    // percentages: 1791 grabbed and 9 missed make 1800, with 0.50 % missed.
    const double deadlines = static_cast<double>(counters.grabbed + counters.missed);
    fmt::print("Kestrova on {} CPUs, {} s at {}x{}, preset {}\n", usable_cpu_count(), seconds,
               kWidth, kHeight, kPreset);
    fmt::print(
        "  deadlines {:.0f}: grabbed {:.2f} %, handed over {:.2f} %, dropped {:.2f} %, "
        "missed {:.2f} %; dropped + missed {:.2f} %\n",
        deadlines, 100 * counters.grabbed / deadlines, 100 * counters.handed_over / deadlines,
        100 * counters.dropped / deadlines, 100 * counters.missed / deadlines,
        100 * (counters.dropped + counters.missed) / deadlines);
    {
        std::lock_guard lock(times.mutex);
        fmt::print(
            "  grab {:.2f} ms median, {:.2f} ms p99; hand-off {:.2f} ms median, {:.2f} ms "
            "p99\n",
            StepTimes::at(times.grab_ms, 0.5), StepTimes::at(times.grab_ms, 0.99),
            StepTimes::at(times.hand_off_ms, 0.5), StepTimes::at(times.hand_off_ms, 0.99));
    }
    // CPU seconds over wall seconds: 45 s used in 60 s are 0.75 cores.
    fmt::print("  encoder CPU {:.2f} cores; file: {}\n", encoder_cpu / wall, probed(file));

    // The baseline: FFmpeg's own recording of the same screen, same preset and rate.
    const auto baseline_file = dir / "baseline.mp4";
    // The scene is still moving while this runs. The bit rate comes from the program's own
    // function for this size, B-frames are off, and -nostdin keeps FFmpeg from reading the
    // terminal.
    const std::string command = fmt::format(
        "ffmpeg -v error -nostdin -f x11grab -framerate 30 -video_size {}x{} -i {} -t {} "
        "-c:v libx264 -preset {} -b:v {} -bf 0 -pix_fmt yuv420p '{}'",
        kWidth, kHeight, server.display_name(), seconds, kPreset,
        recording_bit_rate(kWidth, kHeight), baseline_file.string());
    const auto baseline_started = Clock::now();
    const int status = std::system(command.c_str());
    const double baseline_wall =
        std::chrono::duration<double>(Clock::now() - baseline_started).count();
    // Counts children that have ended and been waited for, with their own waited-for children,
    // which is how FFmpeg under the shell is reached. An X server that is still running adds
    // nothing.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const double baseline_cpu = children.ru_utime.tv_sec + children.ru_utime.tv_usec / 1e6 +
                                children.ru_stime.tv_sec + children.ru_stime.tv_usec / 1e6;
    fmt::print(
        "  baseline ffmpeg x11grab (exit {}): CPU {:.2f} cores (grab, conversion and "
        "encoding); file: {}\n",
        status, baseline_cpu / baseline_wall, probed(baseline_file));
    // Compares the encoder's threads alone with all of FFmpeg's work: 0.60 cores against 0.80 give
    // 0.75.
    fmt::print("  encoder CPU / baseline CPU {:.2f}\n",
               (encoder_cpu / wall) / (baseline_cpu / baseline_wall));
    return 0;
}

}  // namespace

// Without --once this only starts itself twice. Separate processes let each run have its own CPU
// set and begin with its CPU accounting at zero.
int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // Looked for as the second argument, so the commands below always pass the seconds before it.
    if (argc > 2 && std::string(argv[2]) == "--once") {
        return run_once(seconds);
    }
    // Once with the CPUs given, once with the whole run (X server and FFmpeg included) on two.
    const std::string self = argv[0];
    const int all = std::system(fmt::format("'{}' {} --once", self, seconds).c_str());
    // The CPU set is in place before the program starts and is inherited by what it launches.
    const int two =
        std::system(fmt::format("taskset -c 0,1 '{}' {} --once", self, seconds).c_str());
    // Both runs have taken place by now; a failure of the first doesn't skip the second.
    return all == 0 && two == 0 ? 0 : 1;
}
