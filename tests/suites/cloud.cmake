# The loopback cloud test server (cpp-httplib with TLS) that the cloud client's tests talk to.
pkg_check_modules(CLOUD_TEST_SERVER_DEPS REQUIRED IMPORTED_TARGET cpp-httplib openssl)
target_sources(kestrova_fakes PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support/cloud_test_server.cpp)
target_link_libraries(kestrova_fakes PUBLIC PkgConfig::CLOUD_TEST_SERVER_DEPS)
