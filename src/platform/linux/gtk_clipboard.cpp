#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/linux/clipboard_bmp.h"
#include "png/png.h"
#include "screen/screen.h"
#include "system/awaited_answer.h"

namespace kestrova {
namespace {

constexpr const char* kPngTarget = "image/png";
constexpr const char* kBmpTarget = "image/bmp";
constexpr const char* kOldBmpTarget = "image/x-bmp";
enum TargetKind : guint { kPng, kBmp };

// The picture this program offers on the clipboard: the PNG encoded once, off the main loop;
// the BMP made from the pixels only when a program asks for one (a few milliseconds for a
// screen), then kept. Main thread only, but for the PNG and the pixels, which never change.
struct Offer {
    Offer(std::vector<uint8_t> bytes, CapturedFrame picture)
        : png(std::move(bytes)), frame(std::move(picture)) {}
    const std::vector<uint8_t> png;
    const CapturedFrame frame;
    std::optional<std::vector<uint8_t>> bmp;
    bool held = true;  // until another owner takes the clipboard

    const std::vector<uint8_t>* bytes_for(guint kind) {
        if (kind == kPng) {
            return &png;
        }
        if (!bmp) {
            bmp = encode_clipboard_bmp(frame).value_or(std::vector<uint8_t>());
        }
        return bmp->empty() ? nullptr : &*bmp;
    }
};
using SharedOffer = std::shared_ptr<Offer>;

GtkClipboard* system_clipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// A task for the main loop that either runs while its caller still waits or never runs: a
// write the caller reported as failed must not land on the clipboard later.
template <typename T>
struct MainCall {
    std::function<T()> task;
    AwaitedAnswer<T> answer;
    std::mutex mutex;  // guards the two flags
    bool started = false;
    bool abandoned = false;

    // Main thread: runs the task unless the caller gave up on it.
    void run() {
        {
            std::lock_guard lock(mutex);
            if (abandoned) {
                return;
            }
            started = true;
        }
        answer.give(task());
    }

    // The caller's side once its wait ended: a task that has begun is waited for to its end,
    // one that has not is cancelled.
    std::optional<T> settle() {
        {
            std::lock_guard lock(mutex);
            if (!started) {
                abandoned = true;
                return std::nullopt;
            }
        }
        return answer.take();
    }
};

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

// Waits for `pending` until the deadline. On the main thread itself the loop is turned by hand
// meanwhile, so that answers which need it (a selection request to ourselves) can arrive.
template <typename T>
std::optional<T> await(const std::shared_ptr<AwaitedAnswer<T>>& pending,
                       std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (on_main_thread()) {
        for (;;) {
            if (auto value = pending->take_now()) {
                return value;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            if (!g_main_context_iteration(nullptr, FALSE)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    return pending->take_until(deadline);
}

// Runs `task` on the main thread (at once when already there) and gives its answer, or none
// when the loop did not start it in time, in which case it never runs.
template <typename T>
std::optional<T> on_main(std::function<T()> task, std::chrono::milliseconds wait) {
    auto call = std::make_shared<MainCall<T>>();
    call->task = std::move(task);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<MainCall<T>>*>(data))->run();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<MainCall<T>>(call),
        [](gpointer data) { delete static_cast<std::shared_ptr<MainCall<T>>*>(data); });
    const std::shared_ptr<AwaitedAnswer<T>> answer(call, &call->answer);
    if (auto value = await(answer, wait)) {
        return value;
    }
    return call->settle();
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
    SharedOffer offered_;  // main thread only
};

}  // namespace

Result<void, std::string> GtkClipboardFacility::set_image(const CapturedFrame& frame) {
    // Encoded here, off the main loop, once: the clipboard then hands out these bytes to every
    // reader instead of having GTK encode the picture on the main thread for each request.
    auto encoded = encode_png(frame, CompressionChoice::Fast);
    if (!encoded) {
        return unexpected(encoded.error().detail);
    }
    if (encoded->size() > static_cast<size_t>(G_MAXINT)) {
        return unexpected(fmt::format("a {}x{} picture is too large for the clipboard", frame.width,
                                      frame.height));
    }
    auto offer = std::make_shared<Offer>(std::move(*encoded), frame);
    const auto set = on_main<bool>(
        [this, offer]() {
            static const GtkTargetEntry kTargets[] = {
                {const_cast<gchar*>(kPngTarget), 0, kPng},
                {const_cast<gchar*>(kBmpTarget), 0, kBmp},
                {const_cast<gchar*>(kOldBmpTarget), 0, kBmp},
            };
            GtkClipboard* clipboard = system_clipboard();
            auto* owner = new SharedOffer(offer);
            const gboolean owned = gtk_clipboard_set_with_data(
                clipboard, kTargets, G_N_ELEMENTS(kTargets),
                [](GtkClipboard*, GtkSelectionData* data, guint kind, gpointer owner) {
                    const auto* bytes = (*static_cast<SharedOffer*>(owner))->bytes_for(kind);
                    if (bytes) {
                        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                               bytes->data(), static_cast<gint>(bytes->size()));
                    }
                },
                [](GtkClipboard*, gpointer owner) {
                    (*static_cast<SharedOffer*>(owner))->held = false;
                    delete static_cast<SharedOffer*>(owner);
                },
                owner);
            if (!owned) {
                delete owner;  // GTK calls neither callback when it could not take the selection
                return false;
            }
            gtk_clipboard_set_can_store(clipboard, nullptr, 0);
            offered_ = offer;
            return true;
        },
        wait_);
    if (!set) {
        return unexpected(no_answer(wait_));
    }
    if (!*set) {
        return unexpected(std::string("the clipboard could not be taken"));
    }
    return {};
}

Result<CapturedFrame, std::string> GtkClipboardFacility::read_image() {
    // While the clipboard still holds this program's own offer, what it gives any reader is
    // those very bytes: they are read here, off the main loop, instead of being copied through
    // a selection request on it.
    const auto own = on_main<SharedOffer>(
        [this]() { return offered_ && offered_->held ? offered_ : nullptr; }, wait_);
    if (!own) {
        return unexpected(no_answer(wait_));
    }
    if (*own) {
        return decode_png((*own)->png, kMaxFramePixels);
    }
    using Answer = Result<std::vector<uint8_t>, std::string>;
    auto pending = std::make_shared<AwaitedAnswer<Answer>>();
    const auto asked = on_main<bool>(
        [pending]() {
            gtk_clipboard_request_contents(
                system_clipboard(), gdk_atom_intern_static_string(kPngTarget),
                [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
                    auto* waiting = static_cast<std::shared_ptr<AwaitedAnswer<Answer>>*>(user);
                    const int length = data ? gtk_selection_data_get_length(data) : -1;
                    if (length <= 0) {
                        (*waiting)->give(unexpected(std::string("the clipboard holds no PNG")));
                    } else {
                        const auto* bytes = gtk_selection_data_get_data(data);
                        (*waiting)->give(std::vector<uint8_t>(bytes, bytes + length));
                    }
                    delete waiting;
                },
                new std::shared_ptr<AwaitedAnswer<Answer>>(pending));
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
    if (!*answer) {
        return unexpected(std::move(answer->error()));
    }
    // Another program's picture, decoded on the calling thread.
    return decode_png(**answer, kMaxFramePixels);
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
