# Run with `cmake -P`: fails when a header of src/ includes a header from a folder it may not
# reach. The value types every subsystem shares (geometry, frames, shortcuts, statuses, …) live
# in the leaf headers of src/values/, which include no other folder of src/; the platform
# interfaces of src/platform/ include only those leaves, the helpers of src/system/ and each
# other, never a subsystem that builds on them. The application handle every subsystem includes
# holds only those values and platform services, and declares the rest it points to. Only "…"
# includes are looked at: the standard library and outside libraries come with <…>.
#   SOURCE_DIR  the source tree
cmake_minimum_required(VERSION 3.25)

set(report "")

# Every header matching `pattern` includes only headers of the folders named after it.
function(check_includes pattern)
  set(allowed ${ARGN})
  string(REPLACE ";" ", " allowed_text "${allowed}")
  file(GLOB headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${pattern})
  foreach(header ${headers})
    file(STRINGS ${SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      get_filename_component(folder "${included}" DIRECTORY)
      if(NOT folder IN_LIST allowed)
        string(APPEND report "  ${header} includes ${included} (allowed: ${allowed_text})\n")
      endif()
    endforeach()
  endforeach()
  set(report "${report}" PARENT_SCOPE)
endfunction()

check_includes("src/values/*.h" values)
check_includes("src/platform/*.h" values system platform)
check_includes("src/handle/app.h" values system platform)

if(report)
  message(FATAL_ERROR "A header includes a subsystem built on it: move the value type it needs "
    "into src/values/, or declare the type it only refers to.\n${report}")
endif()
message(STATUS "The leaf headers and the platform interfaces include no subsystem above them")
