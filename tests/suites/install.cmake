# The install tests run `cmake --install` of this very build into temporary prefixes.
if(TARGET integration_tests)
  target_compile_definitions(integration_tests PRIVATE
    KESTROVA_BUILD_DIR="${CMAKE_BINARY_DIR}" KESTROVA_CMAKE_COMMAND="${CMAKE_COMMAND}")
endif()
