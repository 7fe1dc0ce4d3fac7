# The program test that scripts/sanitize runs on the AddressSanitizer build: the real program's
# orderly exits, which must end without a sanitizer report. The sanitizer build makes only this
# test besides the unit tests and the fuzz targets; the normal build leaves it out.
if(NOT (KESTROVA_SANITIZE OR KESTROVA_BUILD_FUZZ) OR NOT TARGET integration_tests)
  return()
endif()

add_executable(sanitized_program_tests
  integration/app/clean_exit_program_test.cpp
  integration/app/program_home.cpp
  integration/app/program_on_screen.cpp
  integration/capture/private_x_server.cpp
  integration/services/bus_stand_in.cpp
  integration/services/child_process.cpp
  integration/services/private_bus.cpp
  integration/services/tray_host.cpp)
target_link_libraries(sanitized_program_tests PRIVATE kestrova_platform kestrova_fakes
  GTest::gtest_main)
target_compile_definitions(sanitized_program_tests PRIVATE
  KESTROVA_BINARY="$<TARGET_FILE:kestrova>"
  KESTROVA_TEST_ARTIFACTS="${CMAKE_SOURCE_DIR}/test-artifacts/program")
add_dependencies(sanitized_program_tests kestrova)
gtest_discover_tests(sanitized_program_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS address-sanitizer TIMEOUT 300)
