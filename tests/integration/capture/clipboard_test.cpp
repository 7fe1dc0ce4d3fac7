#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <gtk/gtk.h>

#include "capture/clipboard.h"
#include "capture/png.h"
#include "capture/screen.h"
#include "platform/linux/gtk_clipboard.h"
#include "private_x_server.h"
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
    g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
    std::thread worker([&] {
        image_copy = copy_image_to_clipboard(facility, "cap-1", copied);
        png_read = xclip_output(server.display_name(), "image/png");
        link_copy = copy_link_to_clipboard(facility, "https://k.example/s/1 ");
        text_read = xclip_output(server.display_name(), "UTF8_STRING");
        g_idle_add(
            [](gpointer l) {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
    });
    g_main_loop_run(loop);
    worker.join();

    ASSERT_TRUE(image_copy.has_value()) << image_copy.error();
    const auto decoded =
        decode_png(std::span(reinterpret_cast<const uint8_t*>(png_read.data()), png_read.size()),
                   kMaxFramePixels);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->width, 7u);
    EXPECT_EQ(decoded->height, 5u);
    EXPECT_EQ(decoded->rgba, copied.rgba);
    ASSERT_TRUE(link_copy.has_value()) << link_copy.error();
    EXPECT_EQ(text_read, "https://k.example/s/1 ");

    log_close_for_tests();
    EXPECT_NE(test::read_file(logs / "kestrova.log")
                  .find("INFO [clipboard] read-back: capture id = cap-1; width = 7; height = 5; "
                        "rgba len = 140"),
              std::string::npos);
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
