#pragma once
// An application over a recording shell and a scripted key source, logging into a temp folder.

#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_keys.h"
#include "handle/app.h"
#include "support/temp_dir.h"
#include "system/log.h"
#include "unit/events/recording_shell.h"

namespace kestrova::test {

class HotkeyFixture : public ::testing::Test {
  protected:
    HotkeyFixture() {
        log_init(log_dir.path());
        app.shell = &shell;
        app.keys = &keys;
    }
    ~HotkeyFixture() override { log_close_for_tests(); }

    std::string log_text() { return read_file(log_dir / "kestrova.log"); }
    bool logged(const std::string& line) { return log_text().find(line) != std::string::npos; }

    TempDir log_dir;
    RecordingShell shell;
    FakeKeySource keys;
    App app;
};

}  // namespace kestrova::test
