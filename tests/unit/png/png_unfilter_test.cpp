#include "png/png_unfilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace kestrova {
namespace {

// The filters undone byte by byte as the PNG format defines them.
std::vector<uint8_t> reference(uint8_t type, const std::vector<uint8_t>& filtered,
                               const std::vector<uint8_t>& previous, size_t bpp) {
    std::vector<uint8_t> out(filtered.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const int a = i >= bpp ? out[i - bpp] : 0;
        const int b = previous[i];
        const int c = i >= bpp ? previous[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a);
                const int pb = std::abs(p - b);
                const int pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
        }
        out[i] = static_cast<uint8_t>(filtered[i] + predicted);
    }
    return out;
}

enum class Bytes { Noise, FewValues };  // few values make Paeth's ties common
enum class Placement { OwnBuffer, InPlace, OneByteBefore };

std::vector<uint8_t> row_of(Bytes kind, size_t length, std::mt19937& random) {
    constexpr uint8_t kFew[] = {0, 1, 2, 127, 128, 254, 255};
    std::vector<uint8_t> row(length);
    for (uint8_t& byte : row) {
        byte = kind == Bytes::Noise ? static_cast<uint8_t>(random())
                                    : kFew[random() % std::size(kFew)];
    }
    return row;
}

// Every filter on RGB and RGBA rows of 1 to 17 pixels (around the vector width) and of a
// screen's 1920, written to a buffer of its own, over its own bytes, and one byte before them
// as the decoder does when unfiltering into the buffer the rows were inflated into.
TEST(UnfilterRow, MatchesTheByteByByteDefinition) {
    std::mt19937 random(53);
    std::vector<size_t> widths;
    for (size_t w = 1; w <= 17; ++w) {
        widths.push_back(w);
    }
    widths.push_back(1920);
    for (const size_t bpp : {3, 4}) {
        for (const size_t width : widths) {
            for (const Bytes kind : {Bytes::Noise, Bytes::FewValues}) {
                for (uint8_t type = 0; type <= 4; ++type) {
                    for (const Placement placement :
                         {Placement::OwnBuffer, Placement::InPlace, Placement::OneByteBefore}) {
                        const size_t length = width * bpp;
                        const auto filtered = row_of(kind, length, random);
                        const auto previous = row_of(kind, length, random);
                        const auto expected = reference(type, filtered, previous, bpp);
                        // The row's bytes start one byte in, leaving room to write before them.
                        std::vector<uint8_t> buffer(length + 1);
                        std::copy(filtered.begin(), filtered.end(), buffer.begin() + 1);
                        std::vector<uint8_t> own(length);
                        uint8_t* out = placement == Placement::OwnBuffer ? own.data()
                                       : placement == Placement::InPlace ? buffer.data() + 1
                                                                         : buffer.data();
                        ASSERT_TRUE(unfilter_row(type, buffer.data() + 1, previous.data(), out,
                                                 length, bpp));
                        EXPECT_EQ(std::vector<uint8_t>(out, out + length), expected)
                            << "filter " << int{type} << ", " << width << " pixels of " << bpp
                            << " bytes, placement " << int(placement) << ", kind " << int(kind);
                    }
                }
            }
        }
    }
}

TEST(UnfilterRow, RefusesAFilterTypeBeyondFour) {
    std::vector<uint8_t> row(8, 1);
    const std::vector<uint8_t> previous(8, 0);
    for (const uint8_t type : {5, 255}) {
        EXPECT_FALSE(unfilter_row(type, row.data(), previous.data(), row.data(), 8, 4));
    }
}

}  // namespace
}  // namespace kestrova
