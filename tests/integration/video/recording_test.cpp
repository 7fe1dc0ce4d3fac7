// Real recordings on an X server of the test's own: the X11 frame source, the hand-off and the
// FFmpeg encoder together, the files read back with ffprobe, ffmpeg and the catalog's box reader.

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "catalog/video_files.h"
#include "failing_grabber.h"
#include "integration/capture/private_x_server.h"
#include "integration/services/child_process.h"
#include "platform/linux/ffmpeg_encoder.h"
#include "platform/x11/frame_source.h"
#include "platform/x11/screen_grab.h"
#include "quadrant_window.h"
#include "support/temp_dir.h"
#include "system/cpu_count.h"
#include "video/recording_capture.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using test::command_output;
using test::QuadrantWindow;
using test::Rgb;

// Single quotes let the shell take the path as one word, spaces included. This holds for paths
// that contain no single quote themselves.
std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

// Output that is not JSON, such as nothing at all, makes parse() throw, which fails the calling
// test.
nlohmann::json probe(const std::filesystem::path& path) {
    return nlohmann::json::parse(
        command_output("ffprobe -v error -show_streams -show_format -of json " + quoted(path)));
}

// Times are in seconds and in the order the packets are stored, one per line of ffprobe's output.
// The order is left as it comes so that the caller can check that it rises.
std::vector<double> packet_times(const std::filesystem::path& path) {
    std::istringstream lines(command_output(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
        quoted(path)));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);) {
        times.push_back(std::stod(line));
    }
    return times;
}

// Frame `index` of the video as ffmpeg decodes it to RGBA.
std::string decoded_frame(const std::filesystem::path& path, int index) {
    // The comma in eq() is escaped because ffmpeg would otherwise take it as the start of the next
    // filter. Passthrough keeps ffmpeg from repeating or dropping frames to even out the rate, so
    // the one frame written is the selected one. An index past the end selects nothing and leaves
    // the result without pixels.
    return command_output("ffmpeg -v error -i " + quoted(path) + " -vf 'select=eq(n\\," +
                          std::to_string(index) +
                          ")' -fps_mode passthrough -frames:v 1 -f rawvideo -pix_fmt rgba -");
}

// Walks the file box by box without looking inside them. Each header is a four-byte big-endian
// size, which counts the header too, and a four-byte type: for a size of 32, the 8 bytes read are
// followed by a skip of 24.
std::vector<std::string> top_level_boxes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> types;
    for (uint8_t header[8]; file.read(reinterpret_cast<char*>(header), 8);) {
        // The first byte is widened before the shift, since 128 or more shifted by 24 does not fit
        // an int. The other three bytes fit as they are.
        const uint64_t size =
            uint64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3];
        types.emplace_back(reinterpret_cast<char*>(header) + 4, 4);
        // In MP4 a size of 0 means "up to the end of the file" and 1 means that a 64-bit size
        // follows. Both end the walk with the type already listed, and size - 8 below cannot wrap
        // around.
        if (size < 8) {
            break;
        }
        file.seekg(static_cast<std::streamoff>(size - 8), std::ios::cur);
    }
    return types;
}

// A file that cannot be opened reads as an empty string, so searches in it find nothing.
std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The threads of this process named "kestrova-enc": the encoder's and the codec's own.
int encoder_threads() {
    // Linux lists a directory per thread under /proc/self/task, with the thread's name in its comm
    // file. A new thread takes over the name of the thread that made it, which is how threads made
    // by the encoder's thread can be counted with it.
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    // A directory that did not open yields no entries, and the count stays 0.
    while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        // Adds 1 for a match. A thread that ended since it was listed has no comm file left to
        // read and adds 0.
        count += std::getline(comm, name) && name == "kestrova-enc";
    }
    if (tasks) {
        closedir(tasks);
    }
    return count;
}

// Compares red, green and blue each within the tolerance and leaves alpha out. The buffer must
// hold the point, as nothing here checks it: with a width of 320, (108, 68) is read at byte (68 *
// 320 + 108) * 4 = 87472.
bool near(const std::string& rgba, uint32_t width, uint32_t x, uint32_t y, Rgb want,
          int tolerance) {
    const auto* p = reinterpret_cast<const uint8_t*>(&rgba[(size_t{y} * width + x) * 4]);
    return std::abs(p[0] - want.r) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
           std::abs(p[2] - want.b) <= tolerance;
}

// Every point on an 8-pixel grid at least 8 pixels inside a quadrant, except those near `skip`.
void expect_flat_quadrants(const std::string& rgba, const QuadrantWindow& window, const char* what,
                           int skip_x = -100, int skip_y = -100) {
    // A failed ASSERT leaves only this helper, not the test that called it. A caller that indexes
    // the same buffer afterwards has to check its size again.
    ASSERT_EQ(rgba.size(), 320u * 240 * 4) << what;
    for (uint32_t y = 0; y < 240; y += 8) {
        for (uint32_t x = 0; x < 320; x += 8) {
            // The codec stores colour at half resolution and loses detail, so colours bleed across
            // the quadrants' borders. The quadrants are 160 × 120: columns 8 to 152 and 168 to 312
            // are compared, and rows 8 to 112 and 128 to 232.
            const bool edge = (x % 160) < 8 || (x % 160) > 152 || (y % 120) < 8 || (y % 120) > 112;
            // The default of -100 is at least 100 away from every point and so skips none. For
            // (108, 68) the columns 80 to 136 and rows 40 to 96 are left out where they cross.
            const bool skipped = std::abs(int(x) - skip_x) < 32 && std::abs(int(y) - skip_y) < 32;
            if (!edge && !skipped) {
                EXPECT_TRUE(near(rgba, 320, x, y, window.colour_at(x, y), 12))
                    << what << " at " << x << "," << y;
            }
        }
    }
}

// An FFmpeg encoder that waits inside each frame while the test holds it.
struct EncoderHold {
    // Guards `held`, which the test's thread writes and the encoding thread reads.
    std::mutex mutex;
    std::condition_variable released;
    // Held from the start, so that even the first frame waits. Nothing sets it back once released.
    bool held = true;

    void release() {
        {
            // The flag changes under the mutex, or a waiter that has just seen it true could miss
            // the notification and sleep on.
            std::lock_guard lock(mutex);
            held = false;
        }
        released.notify_all();
    }
};

// Passes everything on to a real encoder, so that the file is still a proper video once the hold
// is released.
class HeldEncoder : public VideoEncoder {
  public:
    HeldEncoder(std::unique_ptr<VideoEncoder> real, std::shared_ptr<EncoderHold> hold)
        : real_(std::move(real)), hold_(std::move(hold)) {}
    Result<void, std::string> encode(const uint8_t* rgba, int64_t stamp) override {
        std::unique_lock lock(hold_->mutex);
        // The predicate is checked before the first wait: after the release, frames pass straight
        // through, and a spurious wake-up goes back to waiting.
        hold_->released.wait(lock, [&] { return !hold_->held; });
        return real_->encode(rgba, stamp);
    }
    Result<void, std::string> finish(std::optional<int64_t> again_at) override {
        // Not held back itself, but it can only be of use once no encode() is left waiting.
        return real_->finish(again_at);
    }

  private:
    std::unique_ptr<VideoEncoder> real_;
    // Shared with the test, which releases the hold while the recorder has the encoder.
    std::shared_ptr<EncoderHold> hold_;
};

struct RecordingFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(server.started());
        window.move_pointer(630, 470);  // off the recorded area
    }
    // The crop is relative to a monitor at (20, 10): the window's rectangle on the screen.
    Result<RecordingCapture, std::string> start(
        const VideoEncoderFactory& encoder = ffmpeg_video_encoder_factory()) {
        // Adds up to the window's place on the screen: 20 + 20 = 40 across and 10 + 20 = 30 down.
        // `source` and `path` are read at the call, so a test that wants others assigns them
        // first.
        return RecordingCapture::start(*source, encoder, path, {20, 10}, {20, 20, 320, 240});
    }

    // The server is declared first because the window and the source connect to it; members are
    // destroyed in reverse, so both are gone before the server stops.
    test::PrivateXServer server{"640x480x24"};
    QuadrantWindow window{server.display_name(), 40, 30, 320, 240};
    test::TempDir dir;
    std::filesystem::path path = dir / "video-20250102-030405.mp4";
    std::unique_ptr<FrameSource> source = make_x11_frame_source({server.display_name(), nullptr});
};

TEST_F(RecordingFixture, WritesAnUprightH264Mp4WhoseMovieBoxComesLast) {
    auto capture = start();
    ASSERT_TRUE(capture) << capture.error();
    // The video starts with the first grab, right after the start has returned.
    const auto started_at = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(milliseconds(1000));
    // The encoder has at least its own thread; the codec is expected to add more only where there
    // is more than one CPU to use.
    EXPECT_GE(encoder_threads(), usable_cpu_count() > 1 ? 2 : 1);
    window.move_pointer(140, 90);  // (100, 60) in the red quadrant
    std::this_thread::sleep_for(milliseconds(1000));
    ASSERT_TRUE(capture->stop());
    // Taken before finish_recording(), so that the time spent encoding what is still queued does
    // not count as recorded time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
    auto frames = capture->recorder()->finish_recording();
    ASSERT_TRUE(frames) << frames.error();

    // The first frame is kept exactly as painted.
    const auto first = capture->recorder()->first_frame();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->rgba.size(), 320u * 240 * 4);
    for (uint32_t y = 0; y < 240; ++y) {
        for (uint32_t x = 0; x < 320; ++x) {
            const Rgb colour = window.colour_at(x, y);
            const uint8_t* p = &first->rgba[(size_t{y} * 320 + x) * 4];
            // Compared without tolerance, since this copy has not been through the codec.
            ASSERT_TRUE(p[0] == colour.r && p[1] == colour.g && p[2] == colour.b && p[3] == 255)
                << x << "," << y;
        }
    }

    const nlohmann::json info = probe(path);
    ASSERT_EQ(info["streams"].size(), 1u) << info.dump(2);
    const nlohmann::json& video = info["streams"][0];
    EXPECT_EQ(video["codec_type"], "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["width"], 320);
    EXPECT_EQ(video["height"], 240);
    EXPECT_EQ(video["sample_aspect_ratio"], "1:1");
    EXPECT_EQ(video["color_space"], "bt709");
    EXPECT_EQ(video["color_primaries"], "bt709");
    EXPECT_EQ(video["color_range"], "tv");
    const int frame_count = std::stoi(video["nb_frames"].get<std::string>());
    // Two seconds at 30 frames a second make about 60; the lower bound leaves room for frames
    // missed or dropped on a busy machine.
    EXPECT_GE(frame_count, 45);
    EXPECT_EQ(frame_count, static_cast<int>(frames->frames) + 1);  // the last one shown again
    const double duration = std::stod(info["format"]["duration"].get<std::string>());
    EXPECT_NEAR(duration, seconds, 0.1);
    const auto times = packet_times(path);
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 0.0);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i], times[i - 1]);
    }

    // The movie box holds the index of the frames and is written at the end. A recording cut short
    // therefore lacks it, which the test with the killed probe relies on.
    EXPECT_EQ(top_level_boxes(path).back(), "moov");
    // The catalog's duration is in whole seconds, cut and not rounded: 2.9 becomes 2.
    EXPECT_EQ(mp4_duration(path), (Mp4Info{static_cast<uint64_t>(duration), 320, 240}));
    // libx264 writes its settings into the stream.
    const std::string bytes = file_bytes(path);
    // The spaces around each setting make it match as a whole, so that keyint=600 would not pass
    // for keyint=60.
    for (const char* setting : {" bitrate=2000 ", " bframes=0 ", " keyint=60 "}) {
        EXPECT_NE(bytes.find(setting), std::string::npos) << setting;
    }

    // Frame 5 falls about a sixth of a second in, well before the pointer moves over the window
    // after one second.
    expect_flat_quadrants(decoded_frame(path, 5), window, "an early frame");
    const std::string last = decoded_frame(path, frame_count - 1);
    // (108, 68) is the middle of the 16 × 16 pointer, whose top-left corner is at (100, 60).
    expect_flat_quadrants(last, window, "the last frame", 108, 68);
    ASSERT_EQ(last.size(), 320u * 240 * 4);
    EXPECT_TRUE(near(last, 320, 108, 68, test::kPointerColour, 16));
    EXPECT_TRUE(near(decoded_frame(path, 5), 320, 108, 68, Rgb{255, 0, 0}, 12));
}

TEST_F(RecordingFixture, TheGrabDropsFramesWhileTheEncoderIsBusyAndNeverWaits) {
    const auto hold = std::make_shared<EncoderHold>();
    const auto real = ffmpeg_video_encoder_factory();
    // Opens the real encoder first and wraps it only if that worked, so a failure to open reaches
    // the start unchanged.
    auto capture = start(
        [&](const std::filesystem::path& file,
            const VideoEncoderSettings& s) -> Result<std::unique_ptr<VideoEncoder>, std::string> {
            auto opened = real(file, s);
            RETURN_IF_ERROR(opened);
            return std::unique_ptr<VideoEncoder>(
                std::make_unique<HeldEncoder>(std::move(*opened), hold));
        });
    ASSERT_TRUE(capture) << capture.error();
    // The encoder is stuck in its first frame all this time. If grabbing waited for it, the count
    // would not reach 20 and the loop would not end.
    while (capture->counters().grabbed < 20) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    RecordingCounters held = capture->counters();
    // Three frames are taken before the hand-off is full. Of 20 grabs that leaves 17 dropped, or
    // more, as grabbing goes on while the counters are read.
    EXPECT_EQ(held.handed_over, 3u);
    EXPECT_GE(held.dropped, 17u);

    // Has to come before the recording is finished, since a held encode() does not return.
    hold->release();
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(capture->stop());
    const RecordingCounters released = capture->counters();
    EXPECT_GT(released.handed_over, 3u);
    // Each grab is either handed over or dropped. The sum is compared only after the stop, when
    // the counters no longer move.
    EXPECT_EQ(released.handed_over + released.dropped, released.grabbed);
    auto frames = capture->recorder()->finish_recording();
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(frames->frames, released.handed_over);
    // The extra frame is the last one, shown again at the end.
    EXPECT_EQ(probe(path)["streams"][0]["nb_frames"], std::to_string(frames->frames + 1));
}

TEST_F(RecordingFixture, ARefusedStartNamesWhyAndLeavesNoFile) {
    const auto unreachable = make_x11_frame_source({":65000", nullptr});
    auto refused = RecordingCapture::start(*unreachable, ffmpeg_video_encoder_factory(), path,
                                           {0, 0}, {0, 0, 64, 64});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "XOpenDisplay failed for display :65000");
    EXPECT_FALSE(std::filesystem::exists(path));

    // start() reads the member, so the recording now aims at a directory that does not exist. The
    // display is fine this time and only the file can fail.
    path = dir / "missing" / "video.mp4";
    auto uncreatable = start();
    ASSERT_FALSE(uncreatable);
    EXPECT_EQ(uncreatable.error(),
              "could not create " + path.string() + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RecordingFixture, AGrabFailingMidwayEndsTheCaptureAndTheFileKeepsTheFramesBefore) {
    // Replaces the fixture's source before the start. The tenth grab fails: the first is spent in
    // the start, the second to ninth become the eight frames expected below.
    source = make_x11_frame_source({server.display_name(), [this] {
                                        return std::make_unique<test::FailingGrabber>(
                                            make_x11_screen_grabber(server.display_name()), 10);
                                    }});
    auto capture = start();
    ASSERT_TRUE(capture) << capture.error();
    // Nine more grabs at 30 a second take about 300 ms, so the failure has happened by the time of
    // the stop.
    std::this_thread::sleep_for(milliseconds(600));
    auto stopped = capture->stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "XShmGetImage failed with X error 8");
    // The stop has reported the failed grab, yet finishing succeeds: the frames already handed
    // over still make a complete file.
    auto frames = capture->recorder()->finish_recording();
    ASSERT_TRUE(frames) << frames.error();
    EXPECT_EQ(frames->frames, 8u);  // the grab in the start was the first
    const auto info = mp4_duration(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 320u);
    EXPECT_EQ(probe(path)["streams"][0]["nb_frames"], "9");
}

TEST_F(RecordingFixture, ARecordingKilledMidwayIsNoFinishedFile) {
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        // The second round must not find the file that the killed probe left behind. Removing a
        // file that is not there is no error, so the first round passes too.
        std::filesystem::remove(path);
        test::ChildProcess probe({KESTROVA_RECORDING_PROBE, server.display_name(), path.string()});
        ASSERT_TRUE(probe.started());
        // The probe prints this only after ten frames were handed over, so the signal or the
        // closed input arrives in the middle of a recording.
        ASSERT_EQ(probe.read_line(), "recording");
        // Data is on disk already, so the killed recording is not rejected below merely for being
        // empty.
        EXPECT_GT(std::filesystem::file_size(path), 0u);
        if (killed) {
            probe.send_signal(SIGKILL);
            // A death by signal is reported as a shell does it, 128 plus the signal's number: 137
            // for SIGKILL.
            EXPECT_EQ(probe.wait(), 128 + SIGKILL);
            EXPECT_EQ(mp4_duration(path), std::nullopt);
        } else {
            // Ends the probe's loop over its standard input, after which it stops the capture and
            // finishes the file.
            probe.close_input();
            EXPECT_EQ(probe.read_line(), "finished");
            EXPECT_EQ(probe.wait(), 0);
            EXPECT_NE(mp4_duration(path), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace kestrova
