# Run with `cmake -P`: fails when a header under src/ that other code may include, or a source
# file outside the platform library (main.cpp among them), reaches a header of the windowing
# libraries (X11, GTK, GLib, WebKitGTK, …), directly or through other headers. Those belong in
# the implementation files of src/platform/gtk/, x11/, linux/ and desktop/ and in the
# private headers they share (PRIVATE_HEADERS). Lists come joined with "|".
#   COMPILER         the C++ compiler, used as a preprocessor only (-M)
#   SOURCE_DIR       the source tree
#   INCLUDE_DIRS     where every included header is found
#   FORBIDDEN_DIRS   the windowing libraries' header folders
#   PRIVATE_HEADERS  paths below SOURCE_DIR that are exempt
foreach(name INCLUDE_DIRS FORBIDDEN_DIRS PRIVATE_HEADERS)
  string(REPLACE "|" ";" ${name} "${${name}}")
endforeach()

file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h)
if(PRIVATE_HEADERS)
  list(REMOVE_ITEM headers ${PRIVATE_HEADERS})
endif()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp)
list(FILTER sources EXCLUDE REGEX "^src/platform/(gtk|x11|linux|desktop)/")
set(checked ${headers} ${sources})
list(SORT checked)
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

# Every file at once; only when that finds something is each file looked at alone, to name the
# ones that reach a forbidden header.
string(RANDOM LENGTH 8 tag)
set(all "${CMAKE_CURRENT_BINARY_DIR}/platform-headers-${tag}.cpp")
set(text "")
foreach(file ${checked})
  string(APPEND text "#include \"${SOURCE_DIR}/${file}\"\n")
endforeach()
file(WRITE ${all} "${text}")
forbidden_headers_reached(${all} reached)
file(REMOVE ${all})
if(NOT reached)
  list(LENGTH checked count)
  message(STATUS "${count} files reach no header of the windowing libraries")
  return()
endif()

set(report "")
foreach(file ${checked})
  forbidden_headers_reached(${SOURCE_DIR}/${file} reached)
  if(reached)
    list(GET reached 0 first)
    string(APPEND report "  ${file} reaches ${first}\n")
  endif()
endforeach()
message(FATAL_ERROR "Only the platform's implementation files may include the windowing "
  "libraries: give the service a factory function and keep the library's types in its .cpp, "
  "or list a header that only the platform's sources share as private.\n${report}")
