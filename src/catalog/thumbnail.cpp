/*
 * Writes a captured frame as a small PNG named after its id, and reads PNG files back, either
 * whole or reduced as they are decoded. Writing scales the frame in memory, encodes it and stores
 * it in the "thumbnails" folder, whose flush can be put off to one call for many files. Reading in
 * reduced form sends the decoder's rows through a sink into the same box reduction, so both ways
 * use the same target size and averaging.
 */
#include "catalog/thumbnail.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <optional>

#include "catalog/thumbnail_scale.h"
#include "errors/app_error.h"
#include "png/png.h"
#include "screen/screen.h"
#include "system/private_files.h"
#include "system/unique_fd.h"

namespace kestrova {
namespace {

// Ids come from the program's own names and from file stems; one that could leave the
// folder is refused all the same.
bool names_a_file_in_one_folder(const std::string& id) {
    // The explicit length 2 keeps the NUL in the set; without it the view would end at the slash,
    // and an id with a NUL inside would be cut short as a C path.
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Reduces each row as it comes into `picture`.
class ReducingSink final : public RowSink {
  public:
    explicit ReducingSink(ReducedPicture& picture) : picture_(picture) {}
    // Has to come before the first row, since `row` uses the reduction made here. A 1920 × 1080
    // picture gets the target 640 × 360, each pixel the average of a 3 × 3 box.
    void begin(uint32_t width, uint32_t height) override {
        picture_.size = {width, height};
        const PixelSize target = thumbnail_size(picture_.size);
        picture_.thumbnail.width = target.width;
        picture_.thumbnail.height = target.height;
        // The reduction sizes the pixel buffer and keeps a pointer into it, so the buffer must not
        // be resized until the last row is in.
        reduction_.emplace(picture_.size, target, picture_.thumbnail.rgba);
    }
    void row(const uint8_t* rgba) override { reduction_->add_row(rgba); }

  private:
    ReducedPicture& picture_;
    std::optional<BoxReduction> reduction_;
};

}  // namespace

Result<std::string, std::string> write_thumbnail(const App& app, const std::string& id,
                                                 const CapturedFrame& frame, EncodeThreads threads,
                                                 ThumbnailFlush flush) {
    if (app.folders.data.empty()) {
        return unexpected(std::string("the app local data folder is not known"));
    }
    if (!names_a_file_in_one_folder(id)) {
        return unexpected(fmt::format("capture id {:?} cannot name a thumbnail", id));
    }
    const std::filesystem::path folder = app.folders.data / "thumbnails";
    RETURN_IF_ERROR(create_private_folders(folder));
    // The scaling and the encoding go by width and height, so a shorter buffer would be read past
    // its end. The product is formed in 64 bits, where 32 could wrap.
    if (uint64_t{frame.width} * frame.height * 4 != frame.rgba.size()) {
        return unexpected(fmt::format("the frame holds {} bytes, not {} × {} × 4",
                                      frame.rgba.size(), frame.width, frame.height));
    }
    const PixelSize source{frame.width, frame.height};
    const PixelSize target = thumbnail_size(source);
    // A frame already small enough is encoded as it is, without a copy. A very flat one keeps at
    // least one row: 6400 × 5 becomes 640 × 1.
    auto png = target == source ? encode_png(frame, CompressionChoice::Default, threads)
                                : encode_png(CapturedFrame{box_average(frame.rgba, source, target),
                                                           target.width, target.height},
                                             CompressionChoice::Default, threads);
    if (!png) {
        return unexpected(format_capture_error(png.error()));
    }
    const std::filesystem::path path = folder / (id + ".png");
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    const WriteOptions options{.flush = flush == ThumbnailFlush::Now};
    if (auto written = write_file(path, bytes, options); !written) {
        return unexpected(io_error_text(written.error()));
    }
    return path_display(path);
}

void flush_thumbnails(const App& app) {
    if (app.folders.data.empty()) {
        return;
    }
    // One flush of the file system holding them, and of their folder's entries.
    UniqueFd folder(
        ::open((app.folders.data / "thumbnails").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened, for example because it does not exist yet, is passed over
    // without an error.
    if (folder.get() >= 0) {
        ::syncfs(folder.get());
    }
}

Result<CapturedFrame, std::string> decode_png_rgba(const std::filesystem::path& path) {
    return decode_png_file(path, kMaxFramePixels);
}

Result<void, std::string> decode_png_rgba(const std::filesystem::path& path, CapturedFrame& frame) {
    return decode_png_file_into(path, kMaxFramePixels, frame);
}

Result<void, std::string> decode_png_reduced(const std::filesystem::path& path,
                                             PngRowBuffers& buffers, ReducedPicture& picture) {
    // The sink lives for this call only, while the buffers and the picture stay with the caller
    // for the next file.
    ReducingSink sink(picture);
    return decode_png_file_rows(path, kMaxFramePixels, buffers, sink);
}

}  // namespace kestrova
