#pragma once
// The thumbnail's size rule and the box-average reduction, on 8-bit RGBA pixels.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

inline constexpr uint32_t kThumbnailMaxSide = 640;

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// The longer side becomes 640 and the shorter is rounded down (at least 1), when both sides
// are non-zero and the longer exceeds 640; otherwise the size is kept.
PixelSize thumbnail_size(PixelSize source);

// The box average below, of a picture handed over a row at a time from the top, so that the
// rows can come straight from a decoder without the whole picture being held. The target
// pixels go to `out`, sized to them (kept as it is when it already has their size), and are
// all there once every source row has been added.
class BoxReduction {
  public:
    BoxReduction(PixelSize source, PixelSize target, std::vector<uint8_t>& out);
    // The next source row, source.width × 4 bytes.
    void add_row(const uint8_t* rgba);

  private:
    struct Cells {
        uint64_t begin = 0;
        uint64_t end = 0;
    };
    static Cells source_cells(uint64_t i, uint64_t n, uint64_t target);
    template <class Sum>
    void add(std::vector<Sum>& sums, const uint8_t* rgba);
    template <class Sum>
    void finish_target_row(const std::vector<Sum>& sums, uint64_t row_count);

    PixelSize source_;
    PixelSize target_;
    std::vector<Cells> columns_;
    std::vector<double> column_inverse_;  // 1 / the number of source columns of each box
    // A target row's source rows added up byte by byte: in 16 bits when no target row covers
    // more than 257 source rows (257 × 255 < 2^16), as on any screen, else in 32.
    std::vector<uint16_t> narrow_sums_;
    std::vector<uint32_t> wide_sums_;
    uint8_t* out_;
    uint32_t next_source_row_ = 0;
    uint32_t target_row_ = 0;
    bool target_row_started_ = false;
};

// Each target pixel is the average, rounded down channel by channel (alpha unweighted), of the
// source box it covers; neighbouring boxes share a row or column when the ratio is not whole.
// `rgba` holds source.width × source.height × 4 bytes; the result target.width × target.height × 4.
std::vector<uint8_t> box_average(std::span<const uint8_t> rgba, PixelSize source, PixelSize target);

}  // namespace kestrova
