# The folder order check itself: every way of spelling an include past the order fails it.
add_test(NAME folder_order_check_catches_each_include_form
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/header_layer_plants
    -P ${CMAKE_SOURCE_DIR}/tests/support/header_layers_plants.cmake)
set_tests_properties(folder_order_check_catches_each_include_form PROPERTIES LABELS unit)
