#pragma once
// MP4 boxes built byte by byte, for the recording-file tests.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::test::mp4 {

using Bytes = std::string;

inline Bytes u32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

inline Bytes u64(uint64_t value) {
    return u32(static_cast<uint32_t>(value >> 32)) + u32(value);
}

inline Bytes box(std::string_view type, const Bytes& payload) {
    return u32(static_cast<uint32_t>(payload.size() + 8)) + std::string(type) + payload;
}

// A box with the 64-bit size form (size32 = 1).
inline Bytes box64(std::string_view type, const Bytes& payload) {
    return u32(1) + std::string(type) + u64(payload.size() + 16) + payload;
}

inline Bytes mvhd_v0(uint32_t timescale, uint32_t duration) {
    return box("mvhd", Bytes("\0\0\0\0", 4) + u32(0) + u32(0) + u32(timescale) + u32(duration) +
                           Bytes(80, '\0'));
}

inline Bytes mvhd_v1(uint32_t timescale, uint64_t duration) {
    return box("mvhd", Bytes("\1\0\0\0", 4) + u64(0) + u64(0) + u32(timescale) + u64(duration) +
                           Bytes(80, '\0'));
}

inline Bytes tkhd(uint32_t width, uint32_t height) {
    return box("tkhd", Bytes(76, '\0') + u32(width << 16) + u32(height << 16));
}

inline Bytes trak(const Bytes& children) {
    return box("trak", children);
}

inline Bytes ftyp() {
    return box("ftyp", "isom" + u32(512) + "isomavc1");
}

// The layout of a finished recording: file type, media data, then the movie box.
inline Bytes finished_mp4(uint32_t seconds, uint32_t width, uint32_t height) {
    return ftyp() + box("mdat", Bytes(64, 'x')) +
           box("moov", mvhd_v0(1000, seconds * 1000) + trak(tkhd(width, height)));
}

// The same recording cut off before its movie box was written.
inline Bytes unfinished_mp4() {
    return ftyp() + box("mdat", Bytes(64, 'x'));
}

}  // namespace kestrova::test::mp4
