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

# The page and the back end agree on command names, event names and payloads: the C++ side
# checks the dispatcher's names against the page's list and writes payload fixtures, which the
# page's checks then read.
set(KESTROVA_PAYLOAD_FIXTURES ${CMAKE_BINARY_DIR}/page-payload-fixtures)
add_executable(page_contract_tests suites/page_contract_test.cpp)
target_link_libraries(page_contract_tests PRIVATE kestrova_core GTest::gtest_main)
target_compile_definitions(page_contract_tests PRIVATE
  KESTROVA_PAGE_NAMES="${KESTROVA_UI_DIR}/src/testing/hostNames.json"
  KESTROVA_PAGE_KEY_NAMES="${KESTROVA_UI_DIR}/src/hotkeys/keyNames.json"
  KESTROVA_PAYLOAD_FIXTURES="${KESTROVA_PAYLOAD_FIXTURES}")
add_test(NAME page_contract_back_end COMMAND page_contract_tests)
add_test(NAME page_contract_payloads COMMAND ${KESTROVA_NPM} exec --no -- vitest run src/wiring/payloadContract.test.ts
  WORKING_DIRECTORY ${KESTROVA_UI_DIR})
set_tests_properties(page_contract_back_end PROPERTIES LABELS page FIXTURES_SETUP page_payloads)
set_tests_properties(page_contract_payloads PROPERTIES LABELS page FIXTURES_REQUIRED page_payloads
  ENVIRONMENT "KESTROVA_PAYLOAD_FIXTURES=${KESTROVA_PAYLOAD_FIXTURES}")

# The same page in WebKitGTK, the engine the program runs (MiniBrowser through WebKitWebDriver,
# on the test run's X server).
add_test(NAME page_webkit_tests COMMAND ${KESTROVA_NPM} run --silent test:webkit
  WORKING_DIRECTORY ${KESTROVA_UI_DIR})
set_tests_properties(page_webkit_tests PROPERTIES LABELS "page;browser" TIMEOUT 900
  ENVIRONMENT "KESTROVA_PAGE_ARTIFACTS=${CMAKE_SOURCE_DIR}/test-artifacts/page")
