/*
 * Copies a rectangle of the root window into the caller's RGBA frame. A grab takes the mutex,
 * connects if need be, clips the rectangle to the root window, fetches the pixels through the
 * shared segment or XGetImage, and converts them from the visual's layout. The segment outlives a
 * grab and is replaced only when a larger one is needed. Once a segment cannot be set up,
 * shm_usable_ stays false and later grabs go straight to XGetImage. The pixel reads run under an
 * XErrorTrap, so their failures come back as text.
 */
#include "platform/x11/screen_grab.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "platform/x11/x_error_trap.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

// Where one colour sits in a pixel: the mask 0xF800 gives shift 11 and bits 5. A zero mask leaves
// bits at 0, and channel_value then gives 0.
struct Channel {
    int shift = 0;
    int bits = 0;
    unsigned long mask = 0;
};

Channel channel_of(unsigned long mask) {
    Channel channel;
    channel.mask = mask;
    if (mask != 0) {
        channel.shift = std::countr_zero(mask);
        // Counting the set bits gives the channel's width only if the mask is one unbroken run.
        channel.bits = std::popcount(mask);
    }
    return channel;
}

// Brings a channel to 8 bits. Wider ones lose their low bits: 1023 of 10 bits becomes 1023 >> 2 =
// 255. Narrower ones are stretched so that their top value reaches 255: of 5 bits, 31 becomes 255
// and 16 becomes 4080 / 31 = 131.
uint8_t channel_value(uint32_t pixel, const Channel& channel) {
    if (channel.bits == 0) {
        return 0;
    }
    const uint32_t value = (pixel & channel.mask) >> channel.shift;
    if (channel.bits >= 8) {
        return static_cast<uint8_t>(value >> (channel.bits - 8));
    }
    const uint32_t top = (uint32_t{1} << channel.bits) - 1;
    return static_cast<uint8_t>(value * 255 / top);
}

// Puts the bytes together most significant first, so the host's own byte order does not matter.
// The bytes 0x12 0x34 give 0x1234 with msb_first and 0x3412 without. At most four bytes fit the
// result.
uint32_t read_pixel(const uint8_t* p, int bytes_per_pixel, bool msb_first) {
    uint32_t value = 0;
    for (int i = 0; i < bytes_per_pixel; ++i) {
        const int index = msb_first ? i : bytes_per_pixel - 1 - i;
        value = (value << 8) | p[index];
    }
    return value;
}

// Copies the image into the frame at (dx, dy) as RGBA with alpha 255, whatever the visual's
// pixel layout.
void convert_image(const XImage& image, uint8_t* rgba, uint32_t frame_width, uint32_t dx,
                   uint32_t dy) {
    const Channel red = channel_of(image.red_mask);
    const Channel green = channel_of(image.green_mask);
    const Channel blue = channel_of(image.blue_mask);
    const bool msb_first = image.byte_order == MSBFirst;
    const int bytes_per_pixel = image.bits_per_pixel / 8;
    const bool bgrx = image.bits_per_pixel == 32 && !msb_first && red.shift == 16 &&
                      red.bits == 8 && green.shift == 8 && green.bits == 8 && blue.shift == 0 &&
                      blue.bits == 8;
    for (int y = 0; y < image.height; ++y) {
        // Rows lie bytes_per_line apart, which may include padding, so each row's start is worked
        // out anew instead of running on from the row before.
        const auto* src = reinterpret_cast<const uint8_t*>(image.data) +
                          static_cast<size_t>(y) * image.bytes_per_line;
        // In a frame 100 pixels wide with dx 10 and dy 5, the first row lands at byte (5 * 100 +
        // 10) * 4 = 2040.
        uint8_t* dst = rgba + ((size_t{dy} + y) * frame_width + dx) * 4;
        if (bgrx) {
            // Whole words: 0xXXRRGGBB in, 0xFFBBGGRR (bytes R, G, B, A) out; vectorises.
            for (int x = 0; x < image.width; ++x) {
                uint32_t pixel;
                // memcpy, because nothing here promises that the rows are aligned for 32-bit
                // access.
                std::memcpy(&pixel, src + size_t(x) * 4, 4);
                const uint32_t rgba = 0xFF000000u | (pixel & 0x0000FF00u) |
                                      ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
                std::memcpy(dst + size_t(x) * 4, &rgba, 4);
            }
            continue;
        }
        for (int x = 0; x < image.width; ++x, src += bytes_per_pixel, dst += 4) {
            const uint32_t pixel = read_pixel(src, bytes_per_pixel, msb_first);
            dst[0] = channel_value(pixel, red);
            dst[1] = channel_value(pixel, green);
            dst[2] = channel_value(pixel, blue);
            dst[3] = 255;
        }
    }
}

// Sets the alpha bytes only: the colour bytes must already be zero for the pixels to be black.
void fill_opaque_black(uint8_t* rgba, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        rgba[i * 4 + 3] = 255;
    }
}

std::string x_failure(const char* call, int code) {
    return fmt::format("{} failed with X error {}", call, code);
}

class X11ScreenGrabber final : public ScreenGrabber {
  public:
    explicit X11ScreenGrabber(std::optional<std::string> display_name)
        : display_name_(std::move(display_name)) {}
    ~X11ScreenGrabber() override;

    Result<void, std::string> grab_into(const PhysicalRect& rect, uint8_t* rgba,
                                        GrabTimings& timings) override;

  private:
    Result<void, std::string> connect();
    // Makes the shared segment hold at least `bytes`; false when shared memory cannot be used.
    bool ensure_segment(size_t bytes);
    void release_segment();

    // Held for a whole grab, since callers share the connection and the segment's one buffer.
    std::mutex mutex_;
    std::optional<std::string> display_name_;
    Display* display_ = nullptr;
    bool shm_usable_ = false;
    XShmSegmentInfo segment_{};
    // 0 means that no segment is attached; release_segment goes by this alone.
    size_t segment_bytes_ = 0;
};

X11ScreenGrabber::~X11ScreenGrabber() {
    if (display_) {
        // Detaching is a request to the server, so it has to come before the connection closes.
        release_segment();
        XCloseDisplay(display_);
    }
}

Result<void, std::string> X11ScreenGrabber::connect() {
    if (display_) {
        return {};
    }
    display_ = XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr);
    if (!display_) {
        return unexpected(fmt::format("XOpenDisplay failed for display {}",
                                      display_name_.value_or(XDisplayName(nullptr))));
    }
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    // This tells only that the server has the extension. Whether it can reach our memory shows in
    // ensure_segment, when it attaches.
    shm_usable_ = XShmQueryVersion(display_, &major, &minor, &pixmaps);
    return {};
}

void X11ScreenGrabber::release_segment() {
    if (segment_bytes_ == 0) {
        return;
    }
    {
        XErrorTrap trap(display_);
        // The trap waits for the server as it goes, so the detach has been handled before our own
        // mapping is dropped and segment_ cleared.
        XShmDetach(display_, &segment_);
    }
    shmdt(segment_.shmaddr);
    segment_ = {};
    segment_bytes_ = 0;
}

bool X11ScreenGrabber::ensure_segment(size_t bytes) {
    if (!shm_usable_) {
        return false;
    }
    // A segment made for a large grab also serves smaller ones.
    if (segment_bytes_ >= bytes) {
        return true;
    }
    release_segment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        shm_usable_ = false;
        return false;
    }
    // Attached before the removal mark, because a marked segment with nobody attached is destroyed
    // at once. Linux still lets the server attach by id after the mark.
    void* address = shmat(id, nullptr, 0);
    // Marked for removal at once: the segment goes away when both sides have detached.
    shmctl(id, IPC_RMID, nullptr);
    // shmat's failure value is the address -1, as its interface defines it.
    if (address == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
        shm_usable_ = false;
        return false;
    }
    segment_.shmid = id;
    segment_.shmaddr = static_cast<char*>(address);
    segment_.readOnly = False;
    int error = 0;
    {
        XErrorTrap trap(display_);
        XShmAttach(display_, &segment_);
        // XShmAttach gets no reply, so a refusal is known only after this sync. segment_bytes_ is
        // set after it, and thus never counts a segment the server has not attached.
        error = trap.sync_error();
    }
    if (error != 0) {
        // A server on another machine cannot attach our memory: read through the socket.
        shmdt(address);
        segment_ = {};
        shm_usable_ = false;
        return false;
    }
    segment_bytes_ = bytes;
    return true;
}

Result<void, std::string> X11ScreenGrabber::grab_into(const PhysicalRect& rect, uint8_t* rgba,
                                                      GrabTimings& timings) {
    std::lock_guard lock(mutex_);
    RETURN_IF_ERROR(connect());
    const Window root = DefaultRootWindow(display_);
    const int screen = DefaultScreen(display_);
    XWindowAttributes root_attributes{};
    {
        XErrorTrap trap(display_);
        // Asked at each grab, so the clipping follows a root window that has changed size.
        const Status status = XGetWindowAttributes(display_, root, &root_attributes);
        const int error = trap.sync_error();
        if (!status || error != 0) {
            return unexpected(x_failure("XGetWindowAttributes", error));
        }
    }
    const uint32_t width = rect.size.width;
    const uint32_t height = rect.size.height;
    // The part of the rectangle on the root window; the rest stays opaque black.
    const int64_t left = std::max<int64_t>(rect.origin.x, 0);
    const int64_t top = std::max<int64_t>(rect.origin.y, 0);
    // The sum is 64-bit, so a large origin plus width cannot wrap. With origin x -10 and width
    // 100, left is 0 and right is 90: 90 columns are copied, starting at frame column 10.
    const int64_t right = std::min<int64_t>(int64_t{rect.origin.x} + width, root_attributes.width);
    const int64_t bottom =
        std::min<int64_t>(int64_t{rect.origin.y} + height, root_attributes.height);
    // Skipped when nothing is cut off, since convert_image sets the alpha of each pixel it writes.
    if (right - left < int64_t{width} || bottom - top < int64_t{height}) {
        fill_opaque_black(rgba, size_t{width} * height);
    }
    // An empty rectangle ends here too. Further down, a negative difference would turn into a huge
    // unsigned size. The two durations in timings are left as they came.
    if (right <= left || bottom <= top) {
        timings.copy_call = "XGetImage";
        return {};
    }
    const auto copy_width = static_cast<unsigned>(right - left);
    const auto copy_height = static_cast<unsigned>(bottom - top);
    Visual* visual = DefaultVisual(display_, screen);
    const int depth = DefaultDepth(display_, screen);

    XImage* image = nullptr;
    bool shared = false;
    // Started before the segment is set up, so timings.copy includes making a new segment or
    // falling back to XGetImage.
    const auto copy_start = Clock::now();
    if (shm_usable_) {
        // Created without pixel memory first: its bytes_per_line, padding included, tells how
        // large the segment must be.
        image = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &segment_, copy_width,
                                copy_height);
        if (image && ensure_segment(size_t(image->bytes_per_line) * image->height)) {
            image->data = segment_.shmaddr;
            image->obdata = reinterpret_cast<char*>(&segment_);
            timings.copy_call = "XShmGetImage";
            int error = 0;
            Bool ok = False;
            {
                XErrorTrap trap(display_);
                ok = XShmGetImage(display_, root, image, static_cast<int>(left),
                                  static_cast<int>(top), AllPlanes);
                error = trap.sync_error();
            }
            // A failed read ends the grab without a try through XGetImage. shm_usable_ stays true,
            // so the next grab uses the segment again.
            if (!ok || error != 0) {
                image->data = nullptr;
                XDestroyImage(image);
                return unexpected(x_failure("XShmGetImage", error));
            }
            shared = true;
        } else if (image) {
            XDestroyImage(image);
            image = nullptr;
        }
    }
    if (!shared) {
        timings.copy_call = "XGetImage";
        int error = 0;
        {
            XErrorTrap trap(display_);
            image = XGetImage(display_, root, static_cast<int>(left), static_cast<int>(top),
                              copy_width, copy_height, AllPlanes, ZPixmap);
            error = trap.sync_error();
        }
        if (!image || error != 0) {
            if (image) {
                XDestroyImage(image);
            }
            return unexpected(x_failure("XGetImage", error));
        }
    }
    const auto convert_start = Clock::now();
    timings.copy = convert_start - copy_start;
    // left and top are never below the rectangle's origin, so neither offset is negative: origin x
    // -10 gives 10, origin x 50 gives 0.
    convert_image(*image, rgba, width, static_cast<uint32_t>(left - rect.origin.x),
                  static_cast<uint32_t>(top - rect.origin.y));
    timings.convert = Clock::now() - convert_start;
    if (shared) {
        image->data = nullptr;  // the segment belongs to the grabber
    }
    // For an image from XGetImage this frees the pixels as well.
    XDestroyImage(image);
    return {};
}

}  // namespace

std::unique_ptr<ScreenGrabber> make_x11_screen_grabber(std::optional<std::string> display_name) {
    return std::make_unique<X11ScreenGrabber>(std::move(display_name));
}

}  // namespace kestrova
