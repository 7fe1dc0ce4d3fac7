#include "png/png_unfilter.h"

#include <emmintrin.h>

#include <cstring>

namespace kestrova {
namespace {

// One pixel's bytes in the low lanes of a vector, the others zero.
template <size_t Bpp>
__m128i load_pixel(const uint8_t* p) {
    uint32_t value = 0;
    std::memcpy(&value, p, Bpp);
    return _mm_cvtsi32_si128(static_cast<int>(value));
}

// Writes exactly the pixel's bytes: with three a pixel, a fourth would land on a byte of the
// next pixel not yet read when unfiltering in place.
template <size_t Bpp>
void store_pixel(uint8_t* p, __m128i pixel) {
    const auto value = static_cast<uint32_t>(_mm_cvtsi128_si32(pixel));
    std::memcpy(p, &value, Bpp);
}

// Sub on four-byte pixels, sixteen bytes at a time: a prefix sum over the vector's four
// pixels, plus the last pixel written before them.
size_t sub_vectors_rgba(const uint8_t* filtered, uint8_t* out, size_t length) {
    __m128i left = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, left);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
        left = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
    }
    return i;
}

template <size_t Bpp>
void sub(const uint8_t* filtered, uint8_t* out, size_t length) {
    size_t i = Bpp == 4 ? sub_vectors_rgba(filtered, out, length) : 0;
    __m128i left = i == 0 ? _mm_setzero_si128() : load_pixel<Bpp>(out + i - Bpp);
    for (; i < length; i += Bpp) {
        left = _mm_add_epi8(left, load_pixel<Bpp>(filtered + i));
        store_pixel<Bpp>(out + i, left);
    }
}

void up(const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t length) {
    size_t i = 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filtered + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
    }
    for (; i < length; ++i) {
        out[i] = static_cast<uint8_t>(filtered[i] + previous[i]);
    }
}

// Average and Paeth depend on the pixel just written, so they go a pixel at a time, all of its
// channels at once. Before the first pixel, left and up-left are zero, as PNG has them.
template <size_t Bpp>
void average(const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t length) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < length; i += Bpp) {
        const __m128i b = load_pixel<Bpp>(previous + i);
        // avg_epu8 rounds up; taking off the low bit both lost rounds it down.
        const __m128i mean =
            _mm_sub_epi8(_mm_avg_epu8(left, b), _mm_and_si128(_mm_xor_si128(left, b), one));
        left = _mm_add_epi8(load_pixel<Bpp>(filtered + i), mean);
        store_pixel<Bpp>(out + i, left);
    }
}

__m128i absolute(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

__m128i select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The Paeth predictor on 16-bit lanes: left (a), up (b) or up-left (c), whichever is closest
// to a + b - c, ties in that order.
template <size_t Bpp>
void paeth(const uint8_t* filtered, const uint8_t* previous, uint8_t* out, size_t length) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i c = zero;
    for (size_t i = 0; i < length; i += Bpp) {
        const __m128i b = _mm_unpacklo_epi8(load_pixel<Bpp>(previous + i), zero);
        const __m128i b_minus_c = _mm_sub_epi16(b, c);
        const __m128i a_minus_c = _mm_sub_epi16(a, c);
        const __m128i pa = absolute(b_minus_c);  // |p - a|
        const __m128i pb = absolute(a_minus_c);  // |p - b|
        const __m128i pc = absolute(_mm_add_epi16(b_minus_c, a_minus_c));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i predicted =
            select(_mm_cmpeq_epi16(pa, smallest), a, select(_mm_cmpeq_epi16(pb, smallest), b, c));
        const __m128i pixel =
            _mm_add_epi8(load_pixel<Bpp>(filtered + i), _mm_packus_epi16(predicted, zero));
        store_pixel<Bpp>(out + i, pixel);
        a = _mm_unpacklo_epi8(pixel, zero);
        c = b;
    }
}

template <size_t Bpp>
bool unfilter(uint8_t type, const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
              size_t length) {
    switch (type) {
        case 0:
            std::memmove(out, filtered, length);
            return true;
        case 1:
            sub<Bpp>(filtered, out, length);
            return true;
        case 2:
            up(filtered, previous, out, length);
            return true;
        case 3:
            average<Bpp>(filtered, previous, out, length);
            return true;
        case 4:
            paeth<Bpp>(filtered, previous, out, length);
            return true;
        default:
            return false;
    }
}

}  // namespace

bool unfilter_row(uint8_t type, const uint8_t* filtered, const uint8_t* previous, uint8_t* out,
                  size_t length, size_t bpp) {
    return bpp == 4 ? unfilter<4>(type, filtered, previous, out, length)
                    : unfilter<3>(type, filtered, previous, out, length);
}

}  // namespace kestrova
