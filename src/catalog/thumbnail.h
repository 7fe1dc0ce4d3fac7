#pragma once
// Thumbnails: PNG files of at most 640 pixels on the longer side in the data folder's
// "thumbnails", named after the capture id; and capture PNGs read back into pixels.

#include <cstdint>
#include <filesystem>
#include <string>

#include "catalog/thumbnail_scale.h"
#include "handle/app.h"
#include "png/png.h"
#include "system/result.h"
#include "values/captured_frame.h"

namespace kestrova {

// When a thumbnail reaches the disk: at once, or with the next `flush_thumbnails` (a run of
// many, which waits for the disk once instead of once per picture).
enum class ThumbnailFlush { Now, Later };

// Writes "thumbnails/{id}.png" (replacing an earlier file or link, never writing through one)
// with the Default compression and gives its path as text, encoded where `threads` allows
// (png.h). Fails with a text; nothing is logged.
Result<std::string, std::string> write_thumbnail(const App& app, const std::string& id,
                                                 const CapturedFrame& frame,
                                                 EncodeThreads threads = EncodeThreads::Usable,
                                                 ThumbnailFlush flush = ThumbnailFlush::Now);

// Brings every thumbnail written with ThumbnailFlush::Later to the disk; called before the
// catalog that names them is saved, so that a power loss never leaves it naming an empty one.
void flush_thumbnails(const App& app);

// 8-bit RGBA pixels of a PNG file, refused before anything is reserved when it announces more
// pixels than a screen grab may have; "unsupported PNG format {}/{}" for greyscale and 16-bit
// pictures, the system's or the decoder's text otherwise.
Result<CapturedFrame, std::string> decode_png_rgba(const std::filesystem::path& path);
// The same into `frame`, whose buffer is used again (decode_png_file_into).
Result<void, std::string> decode_png_rgba(const std::filesystem::path& path, CapturedFrame& frame);

// A picture file read for its thumbnail: the picture's own size and its pixels reduced to the
// thumbnail's (thumbnail_size, box_average).
struct ReducedPicture {
    PixelSize size;
    CapturedFrame thumbnail;
};

// Reads a PNG file straight into its thumbnail's pixels in `picture`, a row at a time, without
// the whole picture's pixels being held when the plain decoder takes it (decode_png_file_rows).
// `buffers` and `picture` are the calling thread's, used again for each picture, so that a run
// of pictures of one size reserves nothing after the first. Fails as decode_png_rgba does,
// `picture` then holding nothing usable.
Result<void, std::string> decode_png_reduced(const std::filesystem::path& path,
                                             PngRowBuffers& buffers, ReducedPicture& picture);

}  // namespace kestrova
