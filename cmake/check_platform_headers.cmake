# Run with `cmake -P`: fails when a header under src/ that other code may include reaches a
# header of the windowing libraries (X11, GTK, GLib, WebKitGTK, …), directly or through other
# headers. Those belong in the implementation files of the platform library and in the private
# headers they share (PRIVATE_HEADERS). Lists come joined with "|".
#   COMPILER         the C++ compiler, used as a preprocessor only (-M)
#   SOURCE_DIR       the source tree
#   INCLUDE_DIRS     where every included header is found
#   FORBIDDEN_DIRS   the windowing libraries' header folders
#   PRIVATE_HEADERS  paths below SOURCE_DIR that are exempt
foreach(name INCLUDE_DIRS FORBIDDEN_DIRS PRIVATE_HEADERS)
  string(REPLACE "|" ";" ${name} "${${name}}")
endforeach()

file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h)
list(SORT headers)
if(PRIVATE_HEADERS)
  list(REMOVE_ITEM headers ${PRIVATE_HEADERS})
endif()
set(flags -std=c++20 -M -x c++ -I${SOURCE_DIR}/src)
foreach(dir ${INCLUDE_DIRS})
  list(APPEND flags -I${dir})
endforeach()

# The forbidden headers that `source` reaches.
function(forbidden_headers_reached source out)
  execute_process(COMMAND ${COMPILER} ${flags} ${source}
    OUTPUT_VARIABLE deps ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot preprocess ${source}:\n${errors}")
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" deps "${deps}")
  set(found "")
  foreach(dep ${deps})
    foreach(dir ${FORBIDDEN_DIRS})
      string(FIND "${dep}" "${dir}/" at)
      if(at EQUAL 0)
        list(APPEND found ${dep})
      endif()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Every header at once; only when that finds something is each header looked at alone, to name
# the ones that reach a forbidden header.
string(RANDOM LENGTH 8 tag)
set(all "${CMAKE_CURRENT_BINARY_DIR}/platform-headers-${tag}.cpp")
set(text "")
foreach(header ${headers})
  string(APPEND text "#include \"${SOURCE_DIR}/${header}\"\n")
endforeach()
file(WRITE ${all} "${text}")
forbidden_headers_reached(${all} reached)
file(REMOVE ${all})
if(NOT reached)
  list(LENGTH headers count)
  message(STATUS "${count} headers reach no header of the windowing libraries")
  return()
endif()

set(report "")
foreach(header ${headers})
  forbidden_headers_reached(${SOURCE_DIR}/${header} reached)
  if(reached)
    list(GET reached 0 first)
    string(APPEND report "  ${header} reaches ${first}\n")
  endif()
endforeach()
message(FATAL_ERROR "Headers outside the platform's implementation files must not include the "
  "windowing libraries (give the header a factory function and keep the library's types in the "
  ".cpp, or list a header the platform's sources share as private):\n${report}")
