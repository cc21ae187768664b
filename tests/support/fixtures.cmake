# Fixture writers that need no test framework: the disks, logs and recordings the tests build
# are also what `volrec sample` writes. Defined here, outside tests/, so that they exist when
# the tests are not built. Builders that include GoogleTest stay in the test support library.
file(GLOB volrec_fixture_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
foreach(src ${volrec_fixture_srcs})
  file(STRINGS ${src} uses_gtest REGEX "#include[ ]*[<\"](gtest|gmock)/")
  if(uses_gtest)
    list(REMOVE_ITEM volrec_fixture_srcs ${src})
  endif()
endforeach()
add_library(volrec_fixtures STATIC ${volrec_fixture_srcs})
target_include_directories(volrec_fixtures PUBLIC ${CMAKE_CURRENT_LIST_DIR}/.. ${PROJECT_SOURCE_DIR}/include)
