#include "capture/capture_id.h"

#include <set>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Each run starts its own sequence, and a clock set back (or a daylight-saving hour that
// repeats) shows a local time again: an id that is taken already gets a number of its own.
TEST(CaptureIds, AnIdTakenInAnEarlierRunGetsANumber) {
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> taken;
    const auto is_taken = [&taken](const std::string& id) { return taken.contains(id); };
    std::vector<std::string> ids;
    for (int run = 0; run < 3; ++run) {
        CaptureInstants instants;  // a fresh start of the program, at the same local time
        const CaptureInstant instant = instants.next(now, is_taken);
        taken.insert(instant.id);
        ids.push_back(instant.id);
    }
    ASSERT_EQ(ids[0].size(), std::string("capture-20250102-030405-006").size());
    EXPECT_EQ(ids[1], ids[0] + "-2");
    EXPECT_EQ(ids[2], ids[0] + "-3");
    EXPECT_EQ(CaptureInstants().next(now).id, ids[0]);
}

// A file already under the id's name (the catalog lost it, or never indexed it) moves the id on
// to its next number, past every number the catalog holds.
TEST(CaptureIds, AnIdWhoseFileIsTakenMovesOnPastTheCatalogsIds) {
    const auto now = std::chrono::system_clock::now();
    std::set<std::string> taken;
    const auto is_taken = [&taken](const std::string& id) { return taken.contains(id); };
    CaptureInstant instant = CaptureInstants().next(now, is_taken);
    const std::string stem = instant.id;
    EXPECT_EQ(instant.stem, stem);
    taken = {stem + "-2", stem + "-3"};
    take_next_id(instant, is_taken);
    EXPECT_EQ(instant.id, stem + "-4");
    take_next_id(instant, is_taken);
    EXPECT_EQ(instant.id, stem + "-5");
    take_next_id(instant);
    EXPECT_EQ(instant.id, stem + "-6");
    EXPECT_EQ(instant.stem, stem);
}

}  // namespace
}  // namespace kestrova
