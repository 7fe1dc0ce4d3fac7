// The PNG decoder on any bytes, under the pixel limit the catalog uses: whole, and row by row
// as adoption reads pictures, where no more rows may come than the header announced.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "png/png.h"
#include "png/png_plain_decode.h"

namespace {

class CountingSink final : public kestrova::RowSink {
  public:
    void begin(uint32_t width, uint32_t height) override {
        width_ = width;
        rows_left_ = height;
    }
    void row(const uint8_t* rgba) override {
        if (rows_left_ == 0) {
            std::abort();
        }
        --rows_left_;
        row_.assign(rgba, rgba + size_t{width_} * 4);  // the whole row is readable
    }

  private:
    uint32_t width_ = 0;
    uint32_t rows_left_ = 0;
    std::vector<uint8_t> row_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)kestrova::decode_png(bytes, uint64_t{1} << 22);
    std::vector<uint8_t> inflated;
    CountingSink sink;
    (void)kestrova::decode_plain_png_rows(bytes, uint64_t{1} << 22, inflated, sink);
    return 0;
}
