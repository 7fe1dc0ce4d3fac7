# The page's own suites: Vitest over helpers and stores (happy-dom), the type check, and the
# real-browser suites (the built page in Debian's Chromium with a fake host).
find_program(KESTROVA_NPM npm REQUIRED)
set(KESTROVA_UI_DIR ${CMAKE_SOURCE_DIR}/ui)

add_test(NAME page_unit_tests COMMAND ${KESTROVA_NPM} test --silent
  WORKING_DIRECTORY ${KESTROVA_UI_DIR})
add_test(NAME page_type_check COMMAND ${KESTROVA_NPM} exec --no -- vue-tsc --noEmit
  WORKING_DIRECTORY ${KESTROVA_UI_DIR})
set_tests_properties(page_unit_tests page_type_check PROPERTIES LABELS page TIMEOUT 300)
add_test(NAME page_browser_tests COMMAND ${KESTROVA_NPM} run --silent test:browser
  WORKING_DIRECTORY ${KESTROVA_UI_DIR})
set_tests_properties(page_browser_tests PROPERTIES LABELS "page;browser" TIMEOUT 900
  ENVIRONMENT "KESTROVA_PAGE_ARTIFACTS=${CMAKE_SOURCE_DIR}/test-artifacts/page")
