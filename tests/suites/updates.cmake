# The two programs of the update-install test: the running one, which installs an update and
# restarts, and the release it installs.
add_executable(update_running_program programs/update_running_program.cpp)
target_link_libraries(update_running_program PRIVATE kestrova_platform kestrova_fakes)
add_executable(update_release_program programs/update_release_program.cpp)
target_link_libraries(update_release_program PRIVATE kestrova_platform)
if(TARGET integration_tests)
  add_dependencies(integration_tests update_running_program update_release_program)
  target_compile_definitions(integration_tests PRIVATE
    KESTROVA_UPDATE_RUNNING_PROGRAM="$<TARGET_FILE:update_running_program>"
    KESTROVA_UPDATE_RELEASE_PROGRAM="$<TARGET_FILE:update_release_program>")
endif()
