# One static library per source folder; a layer links only the layers below it, so a
# test of a low layer never needs the higher ones to compile.
set(VOLREC_LAYERS "" CACHE INTERNAL "")

function(volrec_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/src/empty.cpp)
  endif()
  add_library(volrec_${name} STATIC ${srcs})
  target_include_directories(volrec_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  foreach(dep ${L_DEPS})
    target_link_libraries(volrec_${name} PUBLIC volrec_${dep})
  endforeach()
  set(VOLREC_LAYERS ${VOLREC_LAYERS} ${name} CACHE INTERNAL "")
endfunction()
