/*
 * Checks that a restart which cannot start its executable comes back with exit code 1 and logs the
 * system's reason.
 */
#include "updates/restart.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "system/log.h"

namespace kestrova {
namespace {

TEST(RestartInPlace, AnExecutableThatCannotBeStartedIsLoggedAndEndsWithOne) {
    test::TempDir dir;
    log_init(dir / "logs");
    char name[] = "kestrova";
    // The null pointer ends the list, as the exec functions require.
    char* argv[] = {name, nullptr};
    EXPECT_EQ(restart_in_place(dir / "missing", argv), 1);
    log_close_for_tests();
    EXPECT_NE(test::read_file(dir / "logs/kestrova.log")
                  .find("ERROR [update] could not restart: No such file or directory"),
              std::string::npos);
}

}  // namespace
}  // namespace kestrova
