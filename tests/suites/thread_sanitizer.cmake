# The integration tests whose threads ThreadSanitizer watches (scripts/sanitize-threads, in the
# "tsan" build): the key thread and its claims, the X error traps beside GDK's, the screen grab,
# the area session and the recorder's capture and encoder threads. None needs a web view or the
# program itself, so that build makes only these and the unit tests. Tests that count frames
# over a set time stay out: at the sanitizer's speed capture cannot keep pace. Everywhere else
# they all run as part of integration_tests.
if(NOT KESTROVA_THREAD_SANITIZER OR NOT TARGET integration_tests)
  return()
endif()

add_executable(threaded_integration_tests
  integration/capture/area_session_test.cpp
  integration/capture/painted_window.cpp
  integration/capture/private_x_server.cpp
  integration/capture/screen_grab_test.cpp
  integration/hotkeys/x11_shortcuts_test.cpp
  integration/hotkeys/x_error_traps_test.cpp
  integration/services/child_process.cpp
  integration/services/gtk_loop.cpp
  integration/video/quadrant_window.cpp
  integration/video/recorder_engine_test.cpp
  integration/window/foreground_window_test.cpp)
target_link_libraries(threaded_integration_tests PRIVATE kestrova_platform kestrova_fakes
  PkgConfig::TEST_FFMPEG GTest::gtest_main)
# One process per test, as in integration_tests: each test opens GTK on an X server of its own.
gtest_discover_tests(threaded_integration_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS thread-sanitizer TIMEOUT 300)
