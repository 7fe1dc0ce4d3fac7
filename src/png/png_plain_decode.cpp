#include "png/png_plain_decode.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "png/png_unfilter.h"

namespace kestrova {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint32_t kMaxSide = 1'000'000;     // libpng's default limit on either side
constexpr uint32_t kMaxChunk = 0x7fffffffu;  // a chunk length above 2^31 - 1 is invalid

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool is_type(const uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

libdeflate_decompressor* decompressor() {
    struct Owner {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Owner() { libdeflate_free_decompressor(d); }
    };
    thread_local Owner owner;
    return owner.d;
}

// The header's facts and the image stream of a plain file.
struct PlainLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t bpp = 0;
    std::span<const uint8_t> stream;
    std::vector<uint8_t> joined;  // the stream when it comes in several chunks

    size_t row_length() const { return size_t{width} * bpp; }
    size_t inflated_size() const { return size_t{height} * (row_length() + 1); }
};

// The RGB row's pixels with an opaque alpha.
void expand_rgb(const uint8_t* rgb, uint32_t width, uint8_t* rgba) {
    for (uint32_t x = 0; x < width; ++x) {
        rgba[size_t{x} * 4] = rgb[size_t{x} * 3];
        rgba[x * 4 + 1] = rgb[x * 3 + 1];
        rgba[x * 4 + 2] = rgb[x * 3 + 2];
        rgba[x * 4 + 3] = 0xff;
    }
}

// Unfilters the inflated rows one after another: row y goes where `place(y)` says (unfilter_row
// says where that may be), the row above still there, and `done(y, row)` takes it.
template <class Place, class Done>
bool unfilter_rows(const PlainLayout& layout, const uint8_t* inflated, Place place, Done done) {
    const size_t length = layout.row_length();
    const std::vector<uint8_t> zeros(length);
    const uint8_t* previous = zeros.data();
    for (uint32_t y = 0; y < layout.height; ++y) {
        const uint8_t* filtered = inflated + size_t{y} * (length + 1);
        uint8_t* row = place(y);
        if (!unfilter_row(filtered[0], filtered + 1, previous, row, length, layout.bpp)) {
            return false;
        }
        done(y, row);
        previous = row;
    }
    return true;
}

// Reads the chunks of a plain file into `layout`; false for anything else.
bool read_layout(std::span<const uint8_t> bytes, uint64_t max_pixels, PlainLayout& layout) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        return false;
    }
    std::vector<std::span<const uint8_t>> image_data;
    bool image_data_ended = false;
    bool ended = false;
    for (size_t at = 8; !ended;) {
        if (bytes.size() - at < 12) {
            return false;
        }
        const uint8_t* chunk = bytes.data() + at;
        const uint32_t length = be32(chunk);
        if (length > kMaxChunk || bytes.size() - at - 12 < length) {
            return false;
        }
        const uint8_t* type = chunk + 4;
        const uint8_t* data = chunk + 8;
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && libdeflate_crc32(0, type, 4 + size_t{length}) != be32(data + length)) {
            return false;
        }
        const bool first = at == 8;
        at += 12 + size_t{length};
        if (first != is_type(type, "IHDR")) {
            return false;
        }
        if (first) {
            if (length != 13) {
                return false;
            }
            const uint32_t width = be32(data);
            const uint32_t height = be32(data + 4);
            const uint8_t depth = data[8];
            const uint8_t colour = data[9];
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
                uint64_t{width} * height > max_pixels || depth != 8 ||
                (colour != 6 && colour != 2) || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                return false;
            }
            layout.width = width;
            layout.height = height;
            layout.bpp = colour == 6 ? 4 : 3;
        } else if (is_type(type, "IDAT")) {
            if (image_data_ended) {
                return false;
            }
            image_data.emplace_back(data, length);
        } else if (is_type(type, "IEND")) {
            ended = true;
        } else if (critical || is_type(type, "tRNS")) {
            return false;  // a palette or an unknown critical chunk; transparency
        } else if (!image_data.empty()) {
            image_data_ended = true;
        }
    }
    if (image_data.empty()) {
        return false;
    }
    layout.stream = image_data.front();
    if (image_data.size() > 1) {
        for (const auto& part : image_data) {
            layout.joined.insert(layout.joined.end(), part.begin(), part.end());
        }
        layout.stream = layout.joined;
    }
    return true;
}

// Inflates the image stream into `out`, which holds exactly the rows announced.
bool inflate(const PlainLayout& layout, uint8_t* out) {
    size_t used_in = 0;
    size_t produced = 0;
    return libdeflate_zlib_decompress_ex(decompressor(), layout.stream.data(), layout.stream.size(),
                                         out, layout.inflated_size(), &used_in,
                                         &produced) == LIBDEFLATE_SUCCESS &&
           used_in == layout.stream.size() && produced == layout.inflated_size();
}

}  // namespace

bool decode_plain_png_into(std::span<const uint8_t> bytes, uint64_t max_pixels,
                           CapturedFrame& frame) {
    PlainLayout layout;
    if (!read_layout(bytes, max_pixels, layout)) {
        return false;
    }
    // The stream inflates into the end of the frame's own buffer, which is then unfiltered
    // into the rows' final places: no second buffer for the inflated rows, and a buffer already
    // of the size is used as it is, without being cleared. Each output row ends before the next
    // inflated row begins, so no row is overwritten before it is read.
    const size_t row_bytes = size_t{layout.width} * 4;
    const size_t pixel_bytes = row_bytes * layout.height;
    const size_t inflated_size = layout.inflated_size();
    try {
        frame.rgba.resize(std::max(pixel_bytes, inflated_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* const pixels = frame.rgba.data();
    uint8_t* const inflated = pixels + (frame.rgba.size() - inflated_size);
    if (!inflate(layout, inflated)) {
        return false;
    }
    bool unfiltered = false;
    if (layout.bpp == 4) {
        unfiltered = unfilter_rows(
            layout, inflated, [&](uint32_t y) { return pixels + y * row_bytes; },
            [](uint32_t, uint8_t*) {});
    } else {
        // RGB rows are unfiltered beside the frame, this one and the one above, and widen
        // into it.
        std::vector<uint8_t> rows(layout.row_length() * 2);
        unfiltered = unfilter_rows(
            layout, inflated,
            [&](uint32_t y) { return rows.data() + (y % 2) * layout.row_length(); },
            [&](uint32_t y, uint8_t* row) {
                expand_rgb(row, layout.width, pixels + y * row_bytes);
            });
    }
    if (!unfiltered) {
        return false;
    }
    frame.rgba.resize(pixel_bytes);
    frame.width = layout.width;
    frame.height = layout.height;
    return true;
}

bool decode_plain_png_rows(std::span<const uint8_t> bytes, uint64_t max_pixels,
                           std::vector<uint8_t>& inflated, RowSink& sink) {
    PlainLayout layout;
    if (!read_layout(bytes, max_pixels, layout)) {
        return false;
    }
    try {
        inflated.resize(layout.inflated_size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!inflate(layout, inflated.data())) {
        return false;
    }
    sink.begin(layout.width, layout.height);
    // Each row is unfiltered into one of two rows kept in the cache and handed on from there:
    // the inflated rows are only read, never written back.
    const size_t length = layout.row_length();
    std::vector<uint8_t> rows(length * 2);
    const auto in_turn = [&](uint32_t y) { return rows.data() + (y % 2) * length; };
    if (layout.bpp == 4) {
        return unfilter_rows(layout, inflated.data(), in_turn,
                             [&sink](uint32_t, uint8_t* row) { sink.row(row); });
    }
    std::vector<uint8_t> rgba(size_t{layout.width} * 4);
    return unfilter_rows(layout, inflated.data(), in_turn, [&](uint32_t, uint8_t* row) {
        expand_rgb(row, layout.width, rgba.data());
        sink.row(rgba.data());
    });
}

std::optional<CapturedFrame> decode_plain_png(std::span<const uint8_t> bytes, uint64_t max_pixels) {
    CapturedFrame frame;
    if (!decode_plain_png_into(bytes, max_pixels, frame)) {
        return std::nullopt;
    }
    return frame;
}

}  // namespace kestrova
