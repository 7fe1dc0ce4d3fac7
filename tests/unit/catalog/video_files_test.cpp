/*
 * MP4 boxes are assembled as byte strings and read at two levels: `parse_moov_box` gets the
 * contents of a movie box directly, while `mp4_duration` has to find that box in a file first. Two
 * further tests use a movie box of 80 MiB and a damaged file read under a memory limit. The last
 * fixture sets the process's time zone and checks how recording names turn into local timestamps.
 */
#include "catalog/video_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <gtest/gtest.h>

#include "mp4_bytes.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace test::mp4;
namespace fs = std::filesystem;

// The argument is what lies inside the movie box, without its own size and type. The span only
// borrows the bytes, which outlive the call.
std::optional<Mp4Info> parse(const Bytes& children) {
    return parse_moov_box(
        std::span(reinterpret_cast<const uint8_t*>(children.data()), children.size()));
}

// Expected values are whole seconds, width and height. Without a usable duration there is no
// result at all, whereas a missing or unreadable track only leaves the size at 0×0.
TEST(MovieBox, Table) {
    struct Case {
        std::string_view name;
        Bytes children;
        std::optional<Mp4Info> expected;
    };
    // The short headers are one byte under what their fields need: version 0 takes 4 + 4 · 4 = 20
    // bytes up to its duration, version 1 takes 4 + 8 + 8 + 4 + 8 = 32. A timescale of 0 is
    // skipped and a later header may still count, but a short header discards even a good earlier
    // one. Stopping the walk keeps what was found so far.
    const Case cases[] = {
        {"v0 rounds down", mvhd_v0(1000, 95'500), Mp4Info{95, 0, 0}},
        {"under a second", mvhd_v0(1000, 999), Mp4Info{0, 0, 0}},
        {"v1", mvhd_v1(90'000, 5'400'000), Mp4Info{60, 0, 0}},
        {"timescale 0 alone", mvhd_v0(0, 100), std::nullopt},
        {"timescale 0 skipped", mvhd_v0(0, 100) + mvhd_v0(10, 100), Mp4Info{10, 0, 0}},
        {"8-byte header", box("mvhd", ""), std::nullopt},
        {"short v0", box("mvhd", Bytes(19, '\0')), std::nullopt},
        {"short v1", box("mvhd", Bytes("\1", 1) + Bytes(30, '\0')), std::nullopt},
        {"a short header after a good one", mvhd_v0(1, 5) + box("mvhd", ""), std::nullopt},
        {"later header wins", mvhd_v0(1, 5) + mvhd_v0(1, 7), Mp4Info{7, 0, 0}},
        {"audio track first",
         mvhd_v0(1000, 3000) + trak(tkhd(0, 0)) + trak(box("edts", "") + tkhd(1920, 1080)),
         Mp4Info{3, 1920, 1080}},
        {"first video track only", trak(tkhd(640, 480)) + trak(tkhd(1920, 1080)) + mvhd_v0(1, 1),
         Mp4Info{1, 640, 480}},
        {"tkhd too short", mvhd_v0(1, 1) + trak(box("tkhd", "abcdef")), Mp4Info{1, 0, 0}},
        {"no track", mvhd_v0(600, 6000), Mp4Info{10, 0, 0}},
        {"walk stops at a box past the end", mvhd_v0(1, 2) + u32(500) + "free", Mp4Info{2, 0, 0}},
        {"walk stops at a size below 8", u32(4) + "free" + mvhd_v0(1, 2), std::nullopt},
        {"fewer than 8 bytes", Bytes(7, '\0'), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.children), c.expected) << c.name;
    }
}

class Mp4File : public ::testing::Test {
  protected:
    std::optional<Mp4Info> read(const Bytes& bytes) {
        const auto path = dir / "video.mp4";
        test::write_file(path, bytes);
        return mp4_duration(path);
    }
    test::TempDir dir;
};

// Boxes before the movie box are passed over by their declared size, so a wrong size decides
// whether the movie box is reached. 2500 units at 1000 a second round down to 2 seconds.
TEST_F(Mp4File, TopLevelWalk) {
    const Bytes moov = box("moov", mvhd_v0(1000, 2500) + trak(tkhd(1280, 720)));
    const Bytes mdat = box("mdat", Bytes(1000, 'x'));
    struct Case {
        std::string_view name;
        Bytes bytes;
        std::optional<Mp4Info> expected;
    };
    // A size field of 1 means a 64-bit size follows the type, making the header 16 bytes, so 15 is
    // refused; a size of 0 runs to the end of the file. In the wrapping case the size is 2^64 −
    // 11, and adding it to an offset without a check would land 11 bytes earlier.
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"under 8 bytes", "abcdefg", std::nullopt},
        {"first size below 8", u32(7) + "ftyp" + moov, std::nullopt},
        {"not an MP4", "just some text, long enough", std::nullopt},
        {"finished", ftyp() + mdat + moov, Mp4Info{2, 1280, 720}},
        {"interrupted before its movie box", ftyp() + mdat, std::nullopt},
        {"64-bit media data", ftyp() + box64("mdat", Bytes(3000, 'x')) + moov,
         Mp4Info{2, 1280, 720}},
        {"64-bit size under 16", ftyp() + u32(1) + "mdat" + u64(15) + moov, std::nullopt},
        {"movie box to the end", ftyp() + mdat + u32(0) + "moov" + mvhd_v1(10, 100),
         Mp4Info{10, 0, 0}},
        {"cut movie box", ftyp() + moov.substr(0, moov.size() - 4), std::nullopt},
        {"only the first movie box", ftyp() + box("moov", mvhd_v0(0, 1)) + moov, std::nullopt},
        {"offset would wrap", ftyp() + u32(1) + "free" + u64(~uint64_t{0} - 10) + moov,
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.bytes), c.expected) << c.name;
    }
    EXPECT_EQ(mp4_duration(dir / "missing.mp4"), std::nullopt);
    // A directory exists but holds no readable bytes, and it must give the same answer as a
    // missing file.
    EXPECT_EQ(mp4_duration(dir.path()), std::nullopt);
}

TEST_F(Mp4File, MovieBoxLargerThanTheCapIsReadUpToIt) {
    // A sparse file: a movie box declaring 80 MiB whose header comes first.
    const auto path = dir / "big.mp4";
    const uint64_t declared = 80ull << 20;
    test::write_file(path, ftyp() + u32(static_cast<uint32_t>(declared)) + "moov" + mvhd_v0(1, 42));
    // Lengthening the file to its declared end matters: a movie box reaching past the end is
    // refused, as the cut one above shows. The added zeros take no written data.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(ftyp().size() + declared)), 0);
    EXPECT_EQ(mp4_duration(path), (Mp4Info{42, 0, 0}));
}

// What a damaged file claims is never reserved: a 12-byte file announcing a 4 GiB movie box
// is read in a child process whose memory is limited far below the reader's cap.
TEST_F(Mp4File, ADamagedFileReservesNothingItDoesNotHold) {
    if (test::kUnderSanitizer) {
        GTEST_SKIP() << "the sanitizers reserve memory of their own";
    }
    const auto path = dir / "damaged.mp4";
    // Size, type and one more word make 4 + 4 + 4 = 12 bytes, so just 4 bytes of the claimed
    // content exist.
    test::write_file(path, u32(0xffffffff) + "moov" + u32(0));
    ASSERT_EQ(fs::file_size(path), 12u);
    // The limit would otherwise bind the whole test process, so it is applied in a child that ends
    // right after the read.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const test::DataLimit limit(uint64_t{16} << 20);
        // Exit codes carry the outcome to the parent: 0 for no result, 2 for an unexpected one, 3
        // for a failed allocation. `_exit` skips the exit handlers and output buffers copied from
        // the parent.
        try {
            ::_exit(mp4_duration(path) ? 2 : 0);
        } catch (const std::bad_alloc&) {
            ::_exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

class RecordingNames : public ::testing::Test {
  protected:
    // POSIX rules need no time-zone database: two hours east of UTC, summer time from the last
    // Sunday of March at 03:00 to the last Sunday of October at 04:00.
    void SetUp() override {
        // The old value is copied into a string before `setenv`, which may invalidate the pointer
        // that `getenv` returned.
        const char* old = std::getenv("TZ");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", "EET-2EEST,M3.5.0/3,M10.5.0/4", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            // A variable that was unset is removed again instead of being left empty, so later
            // tests in the process see the environment they started with.
            unsetenv("TZ");
        }
        // The C library keeps the zone it last read, so restoring the variable needs this call to
        // take effect.
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(RecordingNames, GiveTheirLocalStartTime) {
    struct Case {
        std::string_view stem;
        std::optional<std::string> expected;
    };
    // The offset follows the date, +02:00 in January and +03:00 in July. On 30 March 2025 clocks
    // jump from 03:00 to 04:00, so 03:30 does not exist; on 26 October they go from 04:00 back to
    // 03:00, so 03:30 happens twice and names no single moment. By 04:30 the time is unique again.
    // The misplaced and non-digit cases pin the eight digits, hyphen and six digits.
    const Case cases[] = {
        {"video-20250102-030405", "2025-01-02T03:04:05+02:00"},
        {"video-20250701-120000", "2025-07-01T12:00:00+03:00"},
        {"video-20240229-235959", "2024-02-29T23:59:59+02:00"},
        {"video-20250229-000000", std::nullopt},  // no such day
        {"video-20251302-030405", std::nullopt},
        {"video-20250102-250405", std::nullopt},
        {"video-2025010-2030405", std::nullopt},
        {"video-20250102-0304055", std::nullopt},
        {"video-20250102-03a405", std::nullopt},
        {"video-20250102-03-405", std::nullopt},
        {"video-20250102030405", std::nullopt},
        {"capture-20250102-0304", std::nullopt},
        {"video-20250330-033000", std::nullopt},  // skipped by the change to summer time
        {"video-20251026-033000", std::nullopt},  // repeated by the change back
        {"video-20251026-043000", "2025-10-26T04:30:00+02:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(video_created_at(c.stem), c.expected) << c.stem;
    }
}

}  // namespace
}  // namespace kestrova
