# End-to-end tests of the volrec tool: the built tool runs on the sample disks that
# `volrec sample` writes once per test run (a CTest fixture: a Saba folder, a v2.0 folder and a
# v2.0 raw disk image) and on damaged copies of them.
find_package(nlohmann_json 3.2 REQUIRED)
find_package(OpenSSL REQUIRED)

add_executable(test_tools ${CMAKE_CURRENT_LIST_DIR}/volrec_tool_test.cpp)
target_link_libraries(test_tools PRIVATE volrec_test_support volrec_test_support_image volrec_test_support_v20 util
                      nlohmann_json::nlohmann_json
                      OpenSSL::Crypto GTest::gtest_main Threads::Threads)
target_compile_definitions(test_tools PRIVATE VOLREC_TOOL="$<TARGET_FILE:volrec_cli>")
add_dependencies(test_tools volrec_cli)

set(volrec_sample_dir ${CMAKE_CURRENT_BINARY_DIR}/tools-sample)
add_test(NAME tools_sample COMMAND $<TARGET_FILE:volrec_cli> sample ${volrec_sample_dir})
set_tests_properties(tools_sample PROPERTIES FIXTURES_SETUP volrec_sample)
gtest_discover_tests(test_tools DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "VOLREC_SAMPLE_DIR=${volrec_sample_dir}" FIXTURES_REQUIRED volrec_sample)
