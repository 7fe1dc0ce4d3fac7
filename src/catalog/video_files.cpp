/*
 * Reads a recording's length and picture size straight from its MP4 boxes, and its creation time
 * from its name. mp4_duration steps over the top-level boxes until it meets "moov", loads that
 * payload and hands it to parse_moov_box, which takes the duration from "mvhd" and the size from
 * the tracks through track_size. The byte readers check no bounds, so the two in-memory walks
 * compare a box's declared size with the bytes left before looking inside. video_created_at
 * touches no file.
 */
#include "catalog/video_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "system/local_time.h"
#include "system/unique_fd.h"

namespace kestrova {
namespace {

// Big-endian, as MP4 stores its numbers: the bytes 00 00 03 E8 give 1000. The caller must make
// sure that at + 4 does not pass the end of the span.
uint32_t read_u32(std::span<const uint8_t> bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
           (uint32_t{bytes[at + 2]} << 8) | uint32_t{bytes[at + 3]};
}

uint64_t read_u64(std::span<const uint8_t> bytes, size_t at) {
    return (uint64_t{read_u32(bytes, at)} << 32) | read_u32(bytes, at + 4);
}

bool has_type(std::span<const uint8_t> bytes, size_t at, std::string_view type) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data() + at), 4) == type;
}

class ReadOnlyFile {
  public:
    // Non-blocking, so that a FIFO under a recording's name is refused instead of waited on.
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}

    bool is_open() const { return fd_.valid(); }

    std::optional<uint64_t> length() const {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
            return std::nullopt;
        }
        return static_cast<uint64_t>(info.st_size);
    }

    // Fills `out` exactly from `offset`; a short file is a failure.
    bool read_exact(uint64_t offset, std::span<uint8_t> out) const {
        size_t done = 0;
        while (done < out.size()) {
            if (offset + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
                return false;
            }
            const ssize_t got = ::pread(fd_.get(), out.data() + done, out.size() - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            done += static_cast<size_t>(got);
        }
        return true;
    }

  private:
    UniqueFd fd_;
};

// The first track header's width and height (16.16 fixed point, integer parts), when the
// track's children hold a "tkhd" of at least 16 bytes before the walk stops.
std::optional<Mp4Info> track_size(std::span<const uint8_t> trak) {
    size_t position = 0;
    while (position + 8 <= trak.size()) {
        const uint32_t size = read_u32(trak, position);
        // The size counts the 8-byte header, so a smaller one cannot be right; with 0, `position`
        // would not move and the walk would not end.
        if (size < 8 || size > trak.size() - position) {
            return std::nullopt;
        }
        if (has_type(trak, position + 4, "tkhd")) {
            if (size < 16) {
                return std::nullopt;
            }
            // Width and height are the last eight bytes of the box, so counting back from its end
            // fits both the 32-bit and the 64-bit form of the header. A width stored as 0x07800000
            // gives 1920 after the shift.
            const size_t end = position + size;
            return Mp4Info{0, read_u32(trak, end - 8) >> 16, read_u32(trak, end - 4) >> 16};
        }
        position += size;
    }
    return std::nullopt;
}

bool all_digits_or_dash(std::string_view text) {
    for (const char c : text) {
        if (c != '-' && (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

// Reads `count` characters of `text` from `at` as a decimal number; absent when one is no digit.
std::optional<int> number_at(std::string_view text, size_t at, size_t count) {
    // Nothing here checks `at + count` against the text's length; video_created_at settles that
    // first. It asks for four digits at most, so the int cannot overflow.
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, as it indexes the table. February has 29 days in 2000 but 28 in 1900.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<Mp4Info> parse_moov_box(std::span<const uint8_t> payload) {
    const size_t n = payload.size();
    if (n < 8) {
        return std::nullopt;
    }
    bool found = false;
    Mp4Info info;
    size_t position = 0;
    while (position + 8 <= n) {
        const uint32_t size = read_u32(payload, position);
        // A damaged or cut-off child ends the walk but keeps what was found before it, so a movie
        // header already read still counts, also when the payload was cut at kMoovReadCap.
        if (size < 8 || size > n - position) {
            break;
        }
        const std::span<const uint8_t> box = payload.subspan(position, size);
        position += size;
        if (has_type(box, 4, "mvhd")) {
            if (size == 8) {
                return std::nullopt;
            }
            // The version byte selects the layout: version 1 widens the two dates and the duration
            // to 64 bits, which moves the timescale from byte 20 to 28 and the duration from 24 to
            // 32, so 40 bytes are needed instead of 28.
            const bool version1 = box[8] == 1;
            if (size < (version1 ? 40u : 28u)) {
                return std::nullopt;
            }
            const uint32_t timescale = read_u32(box, version1 ? 28 : 20);
            // Nothing can be divided by a zero timescale: the box is passed over, and without
            // another usable "mvhd" the result is absent.
            if (timescale == 0) {
                continue;
            }
            const uint64_t duration = version1 ? read_u64(box, 32) : read_u32(box, 24);
            info.duration_seconds = duration / timescale;
            found = true;
        } else if (has_type(box, 4, "trak") && info.width == 0) {
            // Tracks are tried until one has a non-zero width, so a sound track of width 0 ahead
            // of the picture does not hide it. A track without a readable size gives 0 for both
            // and does not fail the movie.
            const std::optional<Mp4Info> track = track_size(box.subspan(8));
            info.width = track ? track->width : 0;
            info.height = track ? track->height : 0;
        }
    }
    if (!found) {
        return std::nullopt;
    }
    return info;
}

std::optional<Mp4Info> mp4_duration(const std::filesystem::path& path) {
    const ReadOnlyFile file(path);
    if (!file.is_open()) {
        return std::nullopt;
    }
    const std::optional<uint64_t> length = file.length();
    if (!length) {
        return std::nullopt;
    }
    uint64_t offset = 0;
    while (offset <= *length && *length - offset >= 8) {
        uint8_t header[16];
        if (!file.read_exact(offset, std::span(header, 8))) {
            return std::nullopt;
        }
        const uint32_t size32 = read_u32(header, 0);
        uint64_t size = size32;
        uint64_t header_length = 8;
        // A 32-bit size of 1 announces a 64-bit size after the type, and 0 means that the box runs
        // to the end of the file.
        if (size32 == 1) {
            if (!file.read_exact(offset + 8, std::span(header + 8, 8))) {
                return std::nullopt;
            }
            size = read_u64(header, 8);
            header_length = 16;
            if (size < 16) {
                return std::nullopt;
            }
        } else if (size32 == 0) {
            size = *length - offset;
        } else if (size < 8) {
            return std::nullopt;
        }
        if (!has_type(header, 4, "moov")) {
            // Without this test an enormous declared size could wrap the offset back to an earlier
            // box and repeat the walk.
            if (size > std::numeric_limits<uint64_t>::max() - offset) {
                return std::nullopt;
            }
            offset += size;
            continue;
        }
        const uint64_t payload_length = std::min(size - header_length, kMoovReadCap);
        // A box that claims more than the file holds is a cut-off file: nothing is reserved
        // for bytes that are not there.
        if (payload_length > *length - offset - header_length) {
            return std::nullopt;
        }
        std::vector<uint8_t> payload(payload_length, 0);
        if (!file.read_exact(offset + header_length, payload)) {
            return std::nullopt;
        }
        return parse_moov_box(payload);
    }
    return std::nullopt;
}

std::optional<std::string> video_created_at(std::string_view stem) {
    constexpr std::string_view kPrefix = "video-";
    if (!stem.starts_with(kPrefix)) {
        return std::nullopt;
    }
    const std::string_view rest = stem.substr(kPrefix.size());
    // The 21 characters are 6 of prefix, 8 date digits, a dash and 6 time digits, which keeps the
    // number_at calls below in range. A further dash among the time digits passes here, but
    // number_at refuses it.
    if (rest.find('-') != 8 || stem.size() != 21 || !all_digits_or_dash(rest)) {
        return std::nullopt;
    }
    const auto year = number_at(rest, 0, 4);
    const auto month = number_at(rest, 4, 2);
    const auto day = number_at(rest, 6, 2);
    const auto hour = number_at(rest, 9, 2);
    const auto minute = number_at(rest, 11, 2);
    const auto second = number_at(rest, 13, 2);
    // The order matters: absent parts are ruled out before they are dereferenced, and the month is
    // checked before days_in_month indexes with it. A second of 60 is refused.
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59 ||
        *second > 59) {
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = *year - 1900;
    fields.tm_mon = *month - 1;
    fields.tm_mday = *day;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = *second;
    const std::optional<std::time_t> instant = unambiguous_local_time(fields);
    if (!instant) {
        return std::nullopt;
    }
    return local_rfc3339(*instant, 0);
}

}  // namespace kestrova
