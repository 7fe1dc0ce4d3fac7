#pragma once
// Recording files read without a media library: a minimal walk over an MP4's boxes that tells a
// finished recording (its movie box and movie header can be read) from an unfinished one, and
// the creation time a recording's name "video-%Y%m%d-%H%M%S" gives.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

struct Mp4Info {
    uint64_t duration_seconds = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(const Mp4Info&) const = default;
};

// At most this much of a movie box is read, whatever size it declares.
inline constexpr uint64_t kMoovReadCap = 67'108'864;

// Absent means "not a finished MP4", whatever the cause.
std::optional<Mp4Info> mp4_duration(const std::filesystem::path& path);

// The children of a movie box, given its payload bytes.
std::optional<Mp4Info> parse_moov_box(std::span<const uint8_t> payload);

// RFC 3339 local time with offset and whole seconds, or absent for a stem of another form, an
// impossible date or a local time that a daylight-saving change skips or repeats.
std::optional<std::string> video_created_at(std::string_view stem);

}  // namespace kestrova
