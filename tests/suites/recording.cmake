# The helper program of the recording tests: a recording in a process of its own, to be killed.
add_executable(recording_probe ${CMAKE_CURRENT_SOURCE_DIR}/integration/video/recording_probe.cc)
target_link_libraries(recording_probe PRIVATE kestrova_platform)
if(TARGET integration_tests)
  add_dependencies(integration_tests recording_probe)
  target_compile_definitions(integration_tests PRIVATE
    KESTROVA_RECORDING_PROBE="$<TARGET_FILE:recording_probe>")
endif()
