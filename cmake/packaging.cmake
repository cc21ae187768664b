# What an integrator installs: the CMake package (volrec::volrec), volrec.pc, the man page and
# a copyright file per package; and the Debian packages CPack makes of them (cpack -G DEB in
# the build folder): libvolrec0 (the library), libvolrec-dev (headers, CMake package, .pc) and
# volrec (the tool and its man page). The install components carry those names.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

foreach(dir LIBDIR INCLUDEDIR BINDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative: the installed tree is relocatable")
  endif()
endforeach()

set(VOLREC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/volrec)
install(EXPORT volrecTargets NAMESPACE volrec:: DESTINATION ${VOLREC_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/volrecConfig.cmake.in
  ${PROJECT_BINARY_DIR}/volrecConfig.cmake INSTALL_DESTINATION ${VOLREC_CMAKE_DIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/volrecConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/volrecConfig.cmake ${PROJECT_BINARY_DIR}/volrecConfigVersion.cmake
  DESTINATION ${VOLREC_CMAKE_DIR} COMPONENT dev)

# The .pc file finds the prefix from its own place, so the tree may be moved.
file(RELATIVE_PATH VOLREC_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VOLREC_PC_TO_PREFIX "${VOLREC_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/volrec.pc.in ${PROJECT_BINARY_DIR}/volrec.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/volrec.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

set(volrec_packages lib libvolrec0 dev libvolrec-dev)
if(VOLREC_BUILD_TOOLS)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/volrec.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tool)
  list(APPEND volrec_packages tool volrec)
endif()
set(volrec_components "")
while(volrec_packages)
  list(POP_FRONT volrec_packages component package)
  list(APPEND volrec_components ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${package})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME volrec)
set(CPACK_PACKAGE_VENDOR "volrec developers")
set(CPACK_PACKAGE_CONTACT "volrec developers <volrec@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${volrec_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvolrec0 carries a shlibs file; the tool's dependency on it is stated, since it is not
# installed while the packages are made.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(volrec_lib_dep "libvolrec0 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${volrec_lib_dep}")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${volrec_lib_dep}")
set(CPACK_COMPONENT_LIB_DESCRIPTION "read-only reader of the recorder family's disks (library)
 libvolrec reads the disks of a family of digital video recorders (Moro, Saba and v2.0
 layouts) without writing to them: recordings by channel, type and time, the event log,
 and the recordings' bytes as streams.")
set(CPACK_COMPONENT_DEV_DESCRIPTION "read-only reader of the recorder family's disks (development files)
 The C headers, the CMake package (find_package(volrec), target volrec::volrec) and the
 pkg-config file of libvolrec.")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "read-only reader of the recorder family's disks (command-line tool)
 volrec shows a disk's layout and index state, lists its recordings and log entries, and
 exports recordings as files players take, each with a manifest of hashes.")
include(CPack)
