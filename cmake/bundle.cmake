# The page build and its embedding: `npm run build` in ui/ writes ui/dist; the generator turns
# dist/ (each file Brotli-compressed, plus the script-hash list) and the program's resources
# (manifest, icons, page runtime) into one generated source, the library `kestrova_bundle`.

find_program(NPM_EXECUTABLE npm REQUIRED)

set(KESTROVA_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
file(GLOB_RECURSE KESTROVA_UI_SOURCES CONFIGURE_DEPENDS
  ${KESTROVA_UI_DIR}/src/* ${KESTROVA_UI_DIR}/public/*)
list(FILTER KESTROVA_UI_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
set(KESTROVA_UI_STAMP ${CMAKE_BINARY_DIR}/ui-build.stamp)
# The page's build settings, in a file that changes only with them, so a new value rebuilds it.
set(KESTROVA_UI_SETTINGS ${CMAKE_BINARY_DIR}/ui-build-settings.txt)
file(CONFIGURE OUTPUT ${KESTROVA_UI_SETTINGS} CONTENT "KESTROVA_GUIDE_HOST=${KESTROVA_GUIDE_HOST}\n")
add_custom_command(
  OUTPUT ${KESTROVA_UI_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env KESTROVA_GUIDE_HOST=${KESTROVA_GUIDE_HOST}
          ${NPM_EXECUTABLE} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${KESTROVA_UI_STAMP}
  WORKING_DIRECTORY ${KESTROVA_UI_DIR}
  DEPENDS ${KESTROVA_UI_SOURCES} ${KESTROVA_UI_DIR}/index.html ${KESTROVA_UI_DIR}/package.json
          ${KESTROVA_UI_DIR}/vite.config.ts ${KESTROVA_UI_DIR}/tsconfig.json ${KESTROVA_UI_SETTINGS}
  COMMENT "Building the page (npm run build in ui/)"
  VERBATIM)

add_executable(kestrova_embed cmake/embed_bundle.cpp src/manifest/bundle.cpp)
target_include_directories(kestrova_embed PRIVATE src)
target_link_libraries(kestrova_embed PRIVATE PkgConfig::CORE_DEPS)

set(KESTROVA_RESOURCES
  manifest.json=${CMAKE_SOURCE_DIR}/manifest/manifest.json
  page_runtime.js=${CMAKE_SOURCE_DIR}/src/platform/gtk/page_runtime.js)
set(KESTROVA_RESOURCE_FILES
  ${CMAKE_SOURCE_DIR}/manifest/manifest.json ${CMAKE_SOURCE_DIR}/src/platform/gtk/page_runtime.js)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND KESTROVA_RESOURCES icon-${size}.png=${CMAKE_SOURCE_DIR}/manifest/icons/${size}.png)
  list(APPEND KESTROVA_RESOURCE_FILES ${CMAKE_SOURCE_DIR}/manifest/icons/${size}.png)
endforeach()

set(KESTROVA_BUNDLE_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_bundle.cpp)
add_custom_command(
  OUTPUT ${KESTROVA_BUNDLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND kestrova_embed ${KESTROVA_BUNDLE_SOURCE} ${KESTROVA_UI_DIR}/dist ${KESTROVA_RESOURCES}
  DEPENDS kestrova_embed ${KESTROVA_UI_STAMP} ${KESTROVA_RESOURCE_FILES}
  COMMENT "Embedding the page bundle"
  VERBATIM)

add_library(kestrova_bundle STATIC ${KESTROVA_BUNDLE_SOURCE})
target_link_libraries(kestrova_bundle PUBLIC kestrova_core)
# The shell serves the bundle, so everything that links the platform gets it.
target_link_libraries(kestrova_platform PUBLIC kestrova_bundle)
