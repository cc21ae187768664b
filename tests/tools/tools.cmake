# End-to-end tests of the volrec tool: the built tool runs on the sample disks that
# `volrec sample` writes once per test run (a CTest fixture: a Saba folder, a v2.0 folder and a
# v2.0 raw disk image) and on damaged copies of them.
find_package(nlohmann_json 3.2 REQUIRED)
find_package(OpenSSL REQUIRED)

add_executable(test_tools ${CMAKE_CURRENT_LIST_DIR}/volrec_tool_test.cpp ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp)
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

# The report as a reader gets it: report.json against its schema, and the page in headless
# Chromium (no network request, a lane per channel and a bar per recording, a screenshot that
# is not blank, thumbnails that decode). The browser test skips when no Chromium is found.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  foreach(mode schema browser)
    add_test(NAME report_page_${mode}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/report_page_test.py ${mode}
              --tool $<TARGET_FILE:volrec_cli> --sample ${volrec_sample_dir}
              --schema ${PROJECT_SOURCE_DIR}/tools/volrec/report.schema.json)
    set_tests_properties(report_page_${mode} PROPERTIES FIXTURES_REQUIRED volrec_sample
                         SKIP_RETURN_CODE 77 TIMEOUT 300)
  endforeach()
endif()

# The timeline drawing in-process, on the tool's own sources.
add_executable(test_tools_timeline ${CMAKE_CURRENT_LIST_DIR}/timeline_svg_test.cpp
               ${PROJECT_SOURCE_DIR}/tools/volrec/svg_timeline.cpp
               ${PROJECT_SOURCE_DIR}/tools/volrec/html_text.cpp
               ${PROJECT_SOURCE_DIR}/tools/volrec/iso_time.cpp
               ${PROJECT_SOURCE_DIR}/tools/volrec/coverage.cpp)
target_include_directories(test_tools_timeline PRIVATE ${PROJECT_SOURCE_DIR}/tools/volrec ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(test_tools_timeline PRIVATE nlohmann_json::nlohmann_json volrec
                      GTest::gtest_main)
gtest_discover_tests(test_tools_timeline DISCOVERY_MODE PRE_TEST)

add_test(NAME man_page_subcommands
  COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:volrec_cli> -DMAN=${PROJECT_SOURCE_DIR}/doc/volrec.1
          -P ${CMAKE_CURRENT_LIST_DIR}/man_page.cmake)
