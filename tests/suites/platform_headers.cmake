# The windowing and media libraries stay behind the platform's factory functions: no header of
# src/ that other code includes, and no source file outside the platform library, reaches an X11,
# GTK, GLib, WebKitGTK or FFmpeg header. The private headers below are included only by the
# platform's own implementation files (and by tests that drive X11 themselves).
set(KESTROVA_PLATFORM_PRIVATE_HEADERS
  src/platform/x11/x_error_trap.h
  src/platform/gtk/gtk_shell_window.h
  src/platform/gtk/scheme_response.h
  src/platform/linux/ffmpeg_library.h)
find_path(KESTROVA_XLIB_INCLUDE_DIR X11/Xlib.h)
find_path(KESTROVA_FFMPEG_INCLUDE_DIR libavcodec/avcodec.h PATHS ${FFMPEG_INCLUDE_DIRS})
set(forbidden ${PLATFORM_DEPS_INCLUDE_DIRS})
list(REMOVE_ITEM forbidden ${CORE_DEPS_INCLUDE_DIRS})
list(APPEND forbidden ${KESTROVA_XLIB_INCLUDE_DIR}/X11)
foreach(library libavcodec libavformat libavutil libswscale)
  list(APPEND forbidden ${KESTROVA_FFMPEG_INCLUDE_DIR}/${library})
endforeach()
set(include_dirs ${CORE_DEPS_INCLUDE_DIRS} ${PLATFORM_DEPS_INCLUDE_DIRS} ${FFMPEG_INCLUDE_DIRS})
string(REPLACE ";" "|" forbidden "${forbidden}")
string(REPLACE ";" "|" include_dirs "${include_dirs}")
string(REPLACE ";" "|" private_headers "${KESTROVA_PLATFORM_PRIVATE_HEADERS}")
add_test(NAME platform_headers_stay_private
  COMMAND ${CMAKE_COMMAND} -DCOMPILER=${CMAKE_CXX_COMPILER} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DINCLUDE_DIRS=${include_dirs} -DFORBIDDEN_DIRS=${forbidden}
    -DPRIVATE_HEADERS=${private_headers}
    -P ${CMAKE_SOURCE_DIR}/cmake/check_platform_headers.cmake
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(platform_headers_stay_private PROPERTIES LABELS unit)

# The folders of src/ keep their layers and include each other in no cycle; the shared value
# types sit in leaf headers, and the platform interfaces include nothing but those leaves, the
# system helpers and each other.
add_test(NAME folders_keep_their_order
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -P ${CMAKE_SOURCE_DIR}/cmake/check_header_layers.cmake)
set_tests_properties(folders_keep_their_order PROPERTIES LABELS unit)
