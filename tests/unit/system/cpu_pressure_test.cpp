/*
 * Checks the parser for Linux CPU pressure text, which takes the stall total in microseconds from
 * the "some" line.
 */
#include "system/cpu_pressure.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrova {
namespace {

TEST(CpuPressure, TheSomeLinesTotalIsReadAndAnythingElseIsNothing) {
    using std::chrono::microseconds;
    struct Case {
        const char* text;
        std::optional<microseconds> total;
    };
    // Line order and a missing final newline do not matter: the second text gives 12, not the 7 of
    // its "full" line. A missing, empty or partly numeric total gives nothing, and so does one too
    // large for 64 bits, so no cut-off number is passed on.
    const Case cases[] = {
        {"some avg10=57.18 avg60=55.90 avg300=59.99 total=925059842\n"
         "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         microseconds(925059842)},
        {"full avg10=0.00 avg60=0.00 avg300=0.00 total=7\n"
         "some avg10=0.00 avg60=0.00 avg300=0.00 total=12",
         microseconds(12)},
        {"", std::nullopt},
        {"full avg10=0.00 avg60=0.00 avg300=0.00 total=7\n", std::nullopt},
        {"some avg10=0.00 avg60=0.00 avg300=0.00\n", std::nullopt},
        {"some avg10=0.00 total=\n", std::nullopt},
        {"some avg10=0.00 total=12x\n", std::nullopt},
        {"some avg10=0.00 total=99999999999999999999999\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_cpu_stall_total(c.text), c.total);
    }
}

}  // namespace
}  // namespace kestrova
