# Run with `cmake -P`: fails when a file of src/ includes a file from a folder it may not reach.
#
# The folders of src/ stand in layers (kFolderLayers, lowest first): a header or source file may
# include its own folder and the folders of the layers below it, never one beside it or above.
# Apart from that order, the folder graph itself (folder A includes folder B) must hold no
# cycle; a cycle is named with one include for each of its steps. Three headers are held
# closer still: the value types every subsystem shares (geometry, frames, shortcuts, statuses,
# …) live in the leaf headers of src/values/, which include no other folder of src/; the
# platform interfaces of src/platform/ include only those leaves, the helpers of src/system/ and
# each other; and the application handle every subsystem includes holds only those values and
# platform services, and declares the rest it points to. An include of a file of the tree counts
# in every spelling the compiler would take: "capture/session.h", "../capture/session.h",
# "session.h" beside the including file, and <capture/session.h>. A tree include that reaches
# out of src/, or into a folder the order does not name, fails as well.
#   SOURCE_DIR  the source tree
cmake_minimum_required(VERSION 3.25)

# One line per layer, lowest first; "." is the folder of main.cpp. docs/ARCHITECTURE.md draws it.
set(kFolderLayers
  "values text"
  "errors"
  "system"
  "platform http"
  "platform/xdg platform/sodium handle events screen manifest"
  "settings png clipboard autostart"
  "save hotkeys"
  "catalog exit"
  "cloud tray"
  "video updates"
  "capture"
  "commands"
  "app"
  "platform/gtk platform/x11 platform/linux"
  "platform/desktop"
  ".")

set(report "")

# The top folders of src/: an include in angle brackets that starts with one of them is a file
# of the tree all the same.
file(GLOB tree_tops LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
list(FILTER tree_tops EXCLUDE REGEX "\\.")

# The tree's files that src/`file` includes, as paths below src/ (`out`), each followed by the
# text as written; "…" includes resolve beside the including file first, as the compiler's do.
# Outside headers (<…> of another top folder) are left out.
function(tree_includes file out)
  file(STRINGS ${SOURCE_DIR}/src/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  get_filename_component(beside "${file}" DIRECTORY)
  set(found "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" written "${line}")
    if(line MATCHES "^[^\"<]*<")
      string(REGEX REPLACE "/.*$" "" top "${written}")
      if(NOT written MATCHES "/" OR NOT top IN_LIST tree_tops)
        continue()
      endif()
      set(path "${written}")
    elseif(NOT beside STREQUAL "" AND EXISTS ${SOURCE_DIR}/src/${beside}/${written})
      set(path "${beside}/${written}")
    else()
      set(path "${written}")
    endif()
    cmake_path(SET path NORMALIZE "${path}")
    list(APPEND found "${path}" "${written}")
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The folder of a path below src/ ("." for src/ itself).
function(folder_of path out)
  get_filename_component(folder "${path}" DIRECTORY)
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Every header matching `pattern` includes only headers of the folders named after it.
function(check_includes pattern)
  set(allowed ${ARGN})
  string(REPLACE ";" ", " allowed_text "${allowed}")
  file(GLOB headers RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/${pattern})
  foreach(header ${headers})
    tree_includes("${header}" includes)
    while(includes)
      list(POP_FRONT includes path written)
      folder_of("${path}" folder)
      if(NOT folder IN_LIST allowed)
        string(APPEND report "  src/${header} includes ${written} (allowed: ${allowed_text})\n")
      endif()
    endwhile()
  endforeach()
  set(report "${report}" PARENT_SCOPE)
endfunction()

check_includes("values/*.h" values)
check_includes("platform/*.h" values system platform)
check_includes("handle/app.h" values system platform)

if(report)
  message(FATAL_ERROR "A header includes a subsystem built on it: move the value type it needs "
    "into src/values/, or declare the type it only refers to.\n${report}")
endif()

# The folder graph: for each folder the folders it includes (edges_<id>), and one include that
# shows each edge (why_<id>_<id>).
set(layer 0)
foreach(line ${kFolderLayers})
  string(REPLACE " " ";" folders "${line}")
  foreach(folder ${folders})
    string(MAKE_C_IDENTIFIER "${folder}" id)
    set(layer_${id} ${layer})
  endforeach()
  math(EXPR layer "${layer} + 1")
endforeach()

set(all_folders "")
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
list(SORT files)
foreach(file ${files})
  folder_of("${file}" from)
  string(MAKE_C_IDENTIFIER "${from}" from_id)
  list(APPEND all_folders "${from}")
  if(NOT DEFINED layer_${from_id})
    string(APPEND report "  ${from}/ (of src/${file}) has no place in the folder order\n")
    set(layer_${from_id} -1)
  endif()
  tree_includes("${file}" includes)
  while(includes)
    list(POP_FRONT includes path included)
    if(path MATCHES "^\\.\\./")
      string(APPEND report "  src/${file} includes ${included}, which lies outside src/\n")
      continue()
    endif()
    folder_of("${path}" to)
    if(to STREQUAL from)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${to}" to_id)
    if(NOT DEFINED layer_${to_id})
      string(APPEND report "  src/${file} includes ${included}: ${to}/ has no place in the folder order\n")
      continue()
    endif()
    if(NOT "${to}" IN_LIST edges_${from_id})
      list(APPEND edges_${from_id} "${to}")
      set(why_${from_id}_${to_id} "src/${file} includes ${included}")
    endif()
    if(layer_${from_id} GREATER_EQUAL 0 AND NOT layer_${to_id} LESS layer_${from_id})
      string(APPEND report "  src/${file} includes ${included}: ${to}/ is not below ${from}/\n")
    endif()
  endwhile()
endforeach()
list(REMOVE_DUPLICATES all_folders)

# Peels off, again and again, the folders that include no folder left; what stays holds a cycle.
set(left ${all_folders})
while(TRUE)
  set(peeled "")
  foreach(folder ${left})
    string(MAKE_C_IDENTIFIER "${folder}" id)
    set(reaches_left FALSE)
    foreach(to ${edges_${id}})
      if(to IN_LIST left)
        set(reaches_left TRUE)
        break()
      endif()
    endforeach()
    if(NOT reaches_left)
      list(APPEND peeled "${folder}")
    endif()
  endforeach()
  if(NOT peeled)
    break()
  endif()
  list(REMOVE_ITEM left ${peeled})
endwhile()

if(left)
  # Every folder left includes another one left: walking from any of them comes back round.
  list(GET left 0 at)
  set(walk "")
  while(NOT at IN_LIST walk)
    list(APPEND walk "${at}")
    string(MAKE_C_IDENTIFIER "${at}" id)
    foreach(to ${edges_${id}})
      if(to IN_LIST left)
        set(next "${to}")
        break()
      endif()
    endforeach()
    set(at "${next}")
  endwhile()
  list(FIND walk "${at}" start)
  list(SUBLIST walk ${start} -1 cycle)
  list(APPEND cycle "${at}")
  string(REPLACE ";" " -> " cycle_text "${cycle}")
  string(APPEND report "  the folders include each other: ${cycle_text}\n")
  list(LENGTH cycle steps)
  math(EXPR last "${steps} - 2")
  foreach(i RANGE ${last})
    math(EXPR j "${i} + 1")
    list(GET cycle ${i} from)
    list(GET cycle ${j} to)
    string(MAKE_C_IDENTIFIER "${from}" from_id)
    string(MAKE_C_IDENTIFIER "${to}" to_id)
    string(APPEND report "    ${why_${from_id}_${to_id}}\n")
  endforeach()
endif()

if(report)
  message(FATAL_ERROR "The folders of src/ leave their order: include only folders below, "
    "move the shared part down, or hand the caller a callback.\n${report}")
endif()
list(LENGTH files count)
message(STATUS "The ${count} files of src/ keep the folder order, and no folders include "
  "each other; the leaf headers and the platform interfaces include no subsystem above them")
