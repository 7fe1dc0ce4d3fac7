#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include <gtk/gtk.h>

#include "clipboard/clipboard.h"
#include "platform/linux/gtk_clipboard.h"
#include "png/png.h"
#include "private_x_server.h"
#include "screen/screen.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "xclip.h"

namespace kestrova {
namespace {

using test::xclip_output;

CapturedFrame pattern(uint32_t width, uint32_t height) {
    CapturedFrame frame{{}, width, height};
    for (uint32_t i = 0; i < width * height; ++i) {
        frame.rgba.insert(frame.rgba.end(),
                          {static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i * 7), 200, 255});
    }
    return frame;
}

// A 4K picture with the grain and edges of a real screen, so that encoding it takes real work
// (about the size in PNG of a busy 4K screenshot).
CapturedFrame busy_4k() {
    constexpr uint32_t kWidth = 3840;
    constexpr uint32_t kHeight = 2160;
    CapturedFrame frame{std::vector<uint8_t>(size_t{kWidth} * kHeight * 4), kWidth, kHeight};
    uint32_t noise = 2463534242u;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            uint8_t* pixel = &frame.rgba[(size_t{y} * kWidth + x) * 4];
            pixel[0] = static_cast<uint8_t>(((x ^ y) & 0xF0) + (noise & 3));
            pixel[1] = static_cast<uint8_t>((x / 24) % 2 == 0 ? 40 : 210);
            pixel[2] = static_cast<uint8_t>(y * 255 / kHeight);
            pixel[3] = 255;
        }
    }
    return frame;
}

// Runs `work` on a worker thread, as captures do, while this thread turns GTK's loop; gives
// the longest time the loop went without running a 5 ms timer meanwhile.
std::chrono::milliseconds run_beside_main_loop(const std::function<void()>& work) {
    struct Ticks {
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration longest{};
    } ticks;
    const guint timer = g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Ticks*>(data);
            const auto now = std::chrono::steady_clock::now();
            t->longest = std::max(t->longest, now - t->last);
            t->last = now;
            return G_SOURCE_CONTINUE;
        },
        &ticks);
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker([&] {
        work();
        g_idle_add(
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
    });
    g_main_loop_run(loop);
    worker.join();
    g_source_remove(timer);
    return std::chrono::duration_cast<std::chrono::milliseconds>(ticks.longest);
}

// What another program read as image/png holds exactly the copied picture.
void expect_png_of(const std::string& png, const CapturedFrame& copied) {
    const auto decoded = decode_png(
        std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), kMaxFramePixels);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, copied.width);
    EXPECT_EQ(decoded->height, copied.height);
    EXPECT_TRUE(decoded->rgba == copied.rgba);
}

// The log in `logs` holds the read-back line with `fields`; closes the log.
void expect_read_back_logged(const test::TempDir& logs, const std::string& fields) {
    log_close_for_tests();
    EXPECT_NE(test::read_file(logs / "kestrova.log").find("INFO [clipboard] read-back: " + fields),
              std::string::npos);
}

// The copies run on a worker thread, as captures do, while this thread turns GTK's loop.
TEST(GtkClipboard, OtherProgramsReadTheCopiedPictureAndLink) {
    test::PrivateXServer server("640x480x24");
    ASSERT_TRUE(server.started());
    server.make_process_display();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    test::TempDir logs;
    log_init(logs.path());

    const auto clipboard = make_gtk_clipboard();
    ClipboardFacility& facility = *clipboard;
    const CapturedFrame copied = pattern(7, 5);
    Result<void, std::string> image_copy = unexpected(std::string("not run"));
    Result<void, std::string> link_copy = unexpected(std::string("not run"));
    std::string png_read;
    std::string text_read;
    run_beside_main_loop([&] {
        image_copy = copy_image_to_clipboard(facility, "cap-1", copied);
        png_read = xclip_output(server.display_name(), "image/png");
        link_copy = copy_link_to_clipboard(facility, "https://k.example/s/1 ");
        text_read = xclip_output(server.display_name(), "UTF8_STRING");
    });

    ASSERT_TRUE(image_copy.has_value()) << image_copy.error();
    expect_png_of(png_read, copied);
    ASSERT_TRUE(link_copy.has_value()) << link_copy.error();
    EXPECT_EQ(text_read, "https://k.example/s/1 ");

    expect_read_back_logged(logs, "capture id = cap-1; width = 7; height = 5; rgba len = 140");
}

// Programs that ask for a BMP only get the same picture as one, made when they ask, which an
// image library reads back pixel for pixel (the alpha channel too).
TEST(GtkClipboard, ProgramsAskingForABmpGetTheSamePicture) {
    test::PrivateXServer server("640x480x24");
    ASSERT_TRUE(server.started());
    server.make_process_display();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto clipboard = make_gtk_clipboard();
    CapturedFrame copied = pattern(7, 5);
    copied.rgba[3] = 128;  // one pixel half transparent
    Result<void, std::string> image_copy = unexpected(std::string("not run"));
    std::string targets;
    std::string bmp_read;
    run_beside_main_loop([&] {
        image_copy = clipboard->set_image(copied);
        targets = xclip_output(server.display_name(), "TARGETS");
        bmp_read = xclip_output(server.display_name(), "image/bmp");
    });
    ASSERT_TRUE(image_copy.has_value()) << image_copy.error();
    for (const char* target : {"image/png", "image/bmp", "image/x-bmp"}) {
        EXPECT_NE(targets.find(target), std::string::npos) << targets;
    }
    ASSERT_TRUE(bmp_read.starts_with("BM")) << bmp_read.size();
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bmp_read.data()),
                                        bmp_read.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* read = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(read), 7);
    ASSERT_EQ(gdk_pixbuf_get_height(read), 5);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(read));
    const guchar* pixels = gdk_pixbuf_read_pixels(read);
    const int stride = gdk_pixbuf_get_rowstride(read);
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 5; ++y) {
        rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + 7 * 4);
    }
    EXPECT_EQ(rgba, copied.rgba);
}

// The picture is encoded and the read-back decoded off the main loop: the windows stay live
// through a 4K copy and its reads as PNG and BMP (the longest stall allowed is far below what
// encoding one on the loop takes), and another program reads the very picture.
TEST(GtkClipboard, AFourKCopyLeavesTheMainLoopRunningAndLandsWhole) {
    test::PrivateXServer server("640x480x24");
    ASSERT_TRUE(server.started());
    server.make_process_display();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    test::TempDir logs;
    log_init(logs.path());

    const auto clipboard = make_gtk_clipboard(std::chrono::seconds(30));
    const CapturedFrame copied = busy_4k();
    Result<void, std::string> copy = unexpected(std::string("not run"));
    std::string png_read;
    std::string bmp_read;
    const auto stall = run_beside_main_loop([&] {
        copy = copy_image_to_clipboard(*clipboard, "cap-4k", copied);
        png_read = xclip_output(server.display_name(), "image/png");
        bmp_read = xclip_output(server.display_name(), "image/bmp");
    });

    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_LT(stall, std::chrono::milliseconds(500));
    expect_png_of(png_read, copied);
    // The BMP is made on the main loop when asked for, within the same bound.
    EXPECT_EQ(bmp_read.size(), 122u + copied.rgba.size());
    expect_read_back_logged(
        logs, "capture id = cap-4k; width = 3840; height = 2160; rgba len = 33177600");
}

// A copy reported as failed because the loop was busy must not land when the loop runs again.
TEST(GtkClipboard, ACopyReportedAsTimedOutNeverLandsLater) {
    test::PrivateXServer server("320x240x24");
    ASSERT_TRUE(server.started());
    server.make_process_display();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto clipboard = make_gtk_clipboard(std::chrono::milliseconds(200));
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    Result<void, std::string> copy = {};
    std::thread worker([&] { copy = clipboard->set_image(pattern(4, 4)); });
    worker.join();
    g_main_context_release(g_main_context_default());
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error(), "the main loop did not answer within 200 ms");

    // The loop now runs whatever was left waiting for it, before anyone looks.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::string targets;
    run_beside_main_loop([&] { targets = xclip_output(server.display_name(), "TARGETS"); });
    EXPECT_EQ(targets, "");
}

TEST(GtkClipboard, AMainLoopThatDoesNotRunGivesAnErrorInsteadOfAHang) {
    test::PrivateXServer server("320x240x24");
    ASSERT_TRUE(server.started());
    server.make_process_display();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // This thread holds the main context and never turns it: other threads get no answer.
    ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
    const auto clipboard = make_gtk_clipboard(std::chrono::milliseconds(200));
    ClipboardFacility& facility = *clipboard;
    Result<void, std::string> copy = {};
    std::thread worker([&] { copy = facility.set_text("x"); });
    worker.join();
    g_main_context_release(g_main_context_default());
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error(), "the main loop did not answer within 200 ms");
}

}  // namespace
}  // namespace kestrova
