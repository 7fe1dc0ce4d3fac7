# Run with `cmake -P`: plants each way of reaching past the folder order into a copy of src/ and
# expects cmake/check_header_layers.cmake to fail on it, naming the include; the copy as it is
# (with an outside library's <…> include planted) must pass.
#   SOURCE_DIR  the source tree
#   WORK_DIR    a folder for the copies
cmake_minimum_required(VERSION 3.25)

set(check ${SOURCE_DIR}/cmake/check_header_layers.cmake)
if(IS_SYMLINK ${SOURCE_DIR}/src)
  # A copy would be the link itself, and the plants would land in the tree it points to.
  message(FATAL_ERROR "${SOURCE_DIR}/src is a symbolic link; give the tree's real path")
endif()
set(failures "")

# Copies src/, adds `line` at the top of src/`file` in the copy and runs the check over it.
function(check_planted name file line out_code out_text)
  set(copy ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${copy})
  file(COPY ${SOURCE_DIR}/src DESTINATION ${copy})
  file(READ ${copy}/src/${file} body)
  file(WRITE ${copy}/src/${file} "${line}\n${body}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${copy} -P ${check}
    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE_RECURSE ${copy})
  set(${out_code} ${code} PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

function(expect_failure name file line expected)
  check_planted(${name} ${file} "${line}" code text)
  string(FIND "${text}" "${expected}" at)
  if(code EQUAL 0 OR at EQUAL -1)
    string(APPEND failures "  ${name}: src/${file} with '${line}' should fail naming "
      "'${expected}'; it answered ${code}:\n${text}\n")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

expect_failure(angle_brackets settings/settings.cpp "#include <capture/session.h>"
  "src/settings/settings.cpp includes capture/session.h: capture/ is not below settings/")
expect_failure(relative settings/settings.cpp "#include \"../capture/session.h\""
  "src/settings/settings.cpp includes ../capture/session.h: capture/ is not below settings/")
expect_failure(unknown_folder settings/settings.cpp "#include \"nowhere/thing.h\""
  "src/settings/settings.cpp includes nowhere/thing.h: nowhere/ has no place in the folder order")
expect_failure(outside_src settings/settings.cpp "#include \"../../tests/fakes/fake_shell.h\""
  "src/settings/settings.cpp includes ../../tests/fakes/fake_shell.h, which lies outside src/")
expect_failure(leaf_header_angle values/geometry.h "#include <system/log.h>"
  "src/values/geometry.h includes system/log.h (allowed: values)")
expect_failure(leaf_header_relative values/geometry.h "#include \"../system/log.h\""
  "src/values/geometry.h includes ../system/log.h (allowed: values)")

# Outside libraries keep their angle brackets, and a file beside the includer may be named alone.
check_planted(clean settings/settings.cpp "#include <fmt/format.h>\n#include \"settings_file.h\""
  code text)
if(NOT code EQUAL 0)
  string(APPEND failures "  clean: the check failed on a copy that keeps the order:\n${text}\n")
endif()

if(failures)
  message(FATAL_ERROR "The folder order check let an include through:\n${failures}")
endif()
message(STATUS "The folder order check fails on every planted include and passes the clean copy")
