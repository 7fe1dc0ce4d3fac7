#include "png/png_plain_decode.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "png/png_paeth.h"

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

// Undoes one row's filter in place; `previous` is the row above after its own unfiltering
// (zeros above the first row). False for an unknown filter type.
template <size_t Bpp>
bool unfilter(uint8_t type, uint8_t* row, const uint8_t* previous, size_t length) {
    switch (type) {
        case 0:
            return true;
        case 1:
            for (size_t i = Bpp; i < length; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + row[i - Bpp]);
            }
            return true;
        case 2:
            for (size_t i = 0; i < length; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + previous[i]);
            }
            return true;
        case 3:
            for (size_t i = 0; i < Bpp; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + (previous[i] >> 1));
            }
            for (size_t i = Bpp; i < length; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + ((row[i - Bpp] + previous[i]) >> 1));
            }
            return true;
        case 4:
            for (size_t i = 0; i < Bpp; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + previous[i]);
            }
            for (size_t i = Bpp; i < length; ++i) {
                row[i] = static_cast<uint8_t>(row[i] +
                                              paeth(row[i - Bpp], previous[i], previous[i - Bpp]));
            }
            return true;
        default:
            return false;
    }
}

// Unfilters the inflated rows into RGBA pixels. The inflated rows may lie in the same buffer,
// ending where it ends: each output row ends before the next inflated row begins, so no row is
// overwritten before it is read.
template <size_t Bpp>
bool unfilter_rows(const uint8_t* inflated, uint32_t width, uint32_t height, uint8_t* rgba) {
    const size_t length = size_t{width} * Bpp;
    std::vector<uint8_t> rows(length * 2);  // RGB: this row and the one above
    const std::vector<uint8_t> zeros(length);
    const uint8_t* previous = zeros.data();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* filtered = inflated + size_t{y} * (length + 1);
        uint8_t* out = rgba + size_t{y} * width * 4;
        uint8_t* row = Bpp == 4 ? out : rows.data() + (y % 2) * length;
        const uint8_t type = filtered[0];
        std::memmove(row, filtered + 1, length);
        if (!unfilter<Bpp>(type, row, previous, length)) {
            return false;
        }
        if constexpr (Bpp == 3) {
            for (uint32_t x = 0; x < width; ++x) {
                out[size_t{x} * 4] = row[size_t{x} * 3];
                out[x * 4 + 1] = row[x * 3 + 1];
                out[x * 4 + 2] = row[x * 3 + 2];
                out[x * 4 + 3] = 0xff;
            }
        }
        previous = row;
    }
    return true;
}

}  // namespace

bool decode_plain_png_into(std::span<const uint8_t> bytes, uint64_t max_pixels,
                           CapturedFrame& frame) {
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) {
        return false;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    size_t bpp = 0;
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
            width = be32(data);
            height = be32(data + 4);
            const uint8_t depth = data[8];
            const uint8_t colour = data[9];
            if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
                uint64_t{width} * height > max_pixels || depth != 8 ||
                (colour != 6 && colour != 2) || data[10] != 0 || data[11] != 0 || data[12] != 0) {
                return false;
            }
            bpp = colour == 6 ? 4 : 3;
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
    std::vector<uint8_t> joined;
    std::span<const uint8_t> stream = image_data.front();
    if (image_data.size() > 1) {
        for (const auto& part : image_data) {
            joined.insert(joined.end(), part.begin(), part.end());
        }
        stream = joined;
    }
    // The stream inflates into the end of the frame's own buffer, which is then unfiltered in
    // place: no second buffer for the inflated rows, and a buffer already of the size is used
    // as it is, without being cleared.
    const size_t pixel_bytes = size_t{width} * height * 4;
    const size_t inflated_size = size_t{height} * (size_t{width} * bpp + 1);
    try {
        frame.rgba.resize(std::max(pixel_bytes, inflated_size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* const inflated = frame.rgba.data() + (frame.rgba.size() - inflated_size);
    size_t used_in = 0;
    size_t produced = 0;
    if (libdeflate_zlib_decompress_ex(decompressor(), stream.data(), stream.size(), inflated,
                                      inflated_size, &used_in, &produced) != LIBDEFLATE_SUCCESS ||
        used_in != stream.size() || produced != inflated_size) {
        return false;
    }
    const bool unfiltered = bpp == 4 ? unfilter_rows<4>(inflated, width, height, frame.rgba.data())
                                     : unfilter_rows<3>(inflated, width, height, frame.rgba.data());
    if (!unfiltered) {
        return false;
    }
    frame.rgba.resize(pixel_bytes);
    frame.width = width;
    frame.height = height;
    return true;
}

std::optional<CapturedFrame> decode_plain_png(std::span<const uint8_t> bytes, uint64_t max_pixels) {
    CapturedFrame frame;
    if (!decode_plain_png_into(bytes, max_pixels, frame)) {
        return std::nullopt;
    }
    return frame;
}

}  // namespace kestrova
