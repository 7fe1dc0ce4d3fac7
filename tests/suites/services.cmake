# The helper program of the single-instance tests: two real processes claim the same instance.
add_executable(single_instance_probe
  ${CMAKE_CURRENT_SOURCE_DIR}/integration/services/single_instance_probe.cc)
target_link_libraries(single_instance_probe PRIVATE kestrova_platform)
if(TARGET integration_tests)
  add_dependencies(integration_tests single_instance_probe)
  target_compile_definitions(integration_tests PRIVATE
    KESTROVA_SINGLE_INSTANCE_PROBE="$<TARGET_FILE:single_instance_probe>")
endif()
