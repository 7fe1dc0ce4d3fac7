#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "capture/png.h"
#include "capture/screen.h"

namespace kestrova {
namespace {

GtkClipboard* system_clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// An answer that the main thread gives and another thread awaits; shared so that an answer
// arriving after the wait gave up lands safely.
template <typename T>
struct Pending {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;

    void give(T answer) {
        std::lock_guard lock(mutex);
        value = std::move(answer);
        ready.notify_all();
    }
};

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

// Waits for `pending` until the deadline. On the main thread itself the loop is turned by hand
// meanwhile, so that answers which need it (a selection request to ourselves) can arrive.
template <typename T>
std::optional<T> await(const std::shared_ptr<Pending<T>>& pending, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (on_main_thread()) {
        for (;;) {
            {
                std::lock_guard lock(pending->mutex);
                if (pending->value || std::chrono::steady_clock::now() >= deadline) {
                    return pending->value;
                }
            }
            if (!g_main_context_iteration(nullptr, FALSE)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    std::unique_lock lock(pending->mutex);
    pending->ready.wait_until(lock, deadline, [&] { return pending->value.has_value(); });
    return pending->value;
}

// Runs `task` on the main thread (at once when already there) and gives its answer, or none
// when the loop did not run it in time.
template <typename T>
std::optional<T> on_main(std::function<T()> task, std::chrono::milliseconds wait) {
    auto pending = std::make_shared<Pending<T>>();
    struct Call {
        std::function<T()> task;
        std::shared_ptr<Pending<T>> pending;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            call->pending->give(call->task());
            return G_SOURCE_REMOVE;
        },
        new Call{std::move(task), pending}, [](gpointer data) { delete static_cast<Call*>(data); });
    return await(pending, wait);
}

std::string no_answer(std::chrono::milliseconds wait) {
    return fmt::format("the main loop did not answer within {} ms", wait.count());
}

class GtkClipboardFacility final : public ClipboardFacility {
  public:
    explicit GtkClipboardFacility(std::chrono::milliseconds wait) : wait_(wait) {}

    Result<void, std::string> set_image(const CapturedFrame& frame) override;
    Result<CapturedFrame, std::string> read_image() override;
    Result<void, std::string> set_text(const std::string& text) override;

    void keep_after_exit() override;

  private:
    std::chrono::milliseconds wait_;
};

}  // namespace

Result<void, std::string> GtkClipboardFacility::set_image(const CapturedFrame& frame) {
    if (frame.width > static_cast<uint32_t>(G_MAXINT / 4) || frame.height > G_MAXINT) {
        return unexpected(fmt::format("a {}x{} picture is too large for the clipboard", frame.width,
                                      frame.height));
    }
    auto pixels = std::make_shared<std::vector<uint8_t>>(frame.rgba);
    const int width = static_cast<int>(frame.width);
    const int height = static_cast<int>(frame.height);
    const auto set = on_main<bool>(
        [pixels, width, height]() {
            // The pixbuf shares the copy and releases it when GTK lets the picture go.
            auto* owner = new std::shared_ptr<std::vector<uint8_t>>(pixels);
            g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(
                pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                [](guchar*, gpointer data) {
                    delete static_cast<std::shared_ptr<std::vector<uint8_t>>*>(data);
                },
                owner);
            GtkClipboard* clipboard = system_clipboard();
            gtk_clipboard_set_image(clipboard, pixbuf);
            gtk_clipboard_set_can_store(clipboard, nullptr, 0);
            return true;
        },
        wait_);
    if (!set) {
        return unexpected(no_answer(wait_));
    }
    return {};
}

Result<CapturedFrame, std::string> GtkClipboardFacility::read_image() {
    using Answer = Result<CapturedFrame, std::string>;
    auto pending = std::make_shared<Pending<Answer>>();
    const auto asked = on_main<bool>(
        [pending]() {
            gtk_clipboard_request_contents(
                system_clipboard(), gdk_atom_intern_static_string("image/png"),
                [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
                    auto* waiting = static_cast<std::shared_ptr<Pending<Answer>>*>(user);
                    const int length = data ? gtk_selection_data_get_length(data) : -1;
                    if (length <= 0) {
                        (*waiting)->give(unexpected(std::string("the clipboard holds no PNG")));
                    } else {
                        const auto* bytes = gtk_selection_data_get_data(data);
                        (*waiting)->give(
                            decode_png(std::span<const uint8_t>(bytes, static_cast<size_t>(length)),
                                       kMaxFramePixels));
                    }
                    delete waiting;
                },
                new std::shared_ptr<Pending<Answer>>(pending));
            return true;
        },
        wait_);
    if (!asked) {
        return unexpected(no_answer(wait_));
    }
    auto answer = await(pending, wait_);
    if (!answer) {
        return unexpected(fmt::format("the clipboard did not answer within {} ms", wait_.count()));
    }
    return std::move(*answer);
}

Result<void, std::string> GtkClipboardFacility::set_text(const std::string& text) {
    const auto set = on_main<bool>(
        [text]() {
            GtkClipboard* clipboard = system_clipboard();
            gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
            gtk_clipboard_set_can_store(clipboard, nullptr, 0);
            return true;
        },
        wait_);
    if (!set) {
        return unexpected(no_answer(wait_));
    }
    return {};
}

void GtkClipboardFacility::keep_after_exit() {
    gtk_clipboard_store(system_clipboard());
}

std::unique_ptr<ClipboardFacility> make_gtk_clipboard(std::chrono::milliseconds wait) {
    return std::make_unique<GtkClipboardFacility>(wait);
}

}  // namespace kestrova
