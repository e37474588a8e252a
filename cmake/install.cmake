# What `cmake --install` puts in place: the library, its header, gif2bmp, a
# CMake package configuration (find_package(gfrd) gives the imported target
# gfrd::gfrd) and a pkg-config file. Both configurations find the files
# relative to where they are installed, so a tree installed with any
# --prefix can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(gfrd_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/gfrd)
set(gfrd_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS gfrd EXPORT gfrd-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/gfrd.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET gif2bmp)
  # On Windows gif2bmp.exe lands beside gfrd.dll; elsewhere it finds the
  # library in the library folder through the relative path compiled in.
  install(TARGETS gif2bmp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/gif2bmp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT gfrd-targets NAMESPACE gfrd:: FILE gfrdTargets.cmake
  DESTINATION ${gfrd_config_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/gfrdConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/gfrdConfig.cmake
  INSTALL_DESTINATION ${gfrd_config_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/gfrdConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/gfrdConfig.cmake
  ${CMAKE_BINARY_DIR}/package/gfrdConfigVersion.cmake
  DESTINATION ${gfrd_config_dir})

# gfrd.pc names its prefix relative to its own folder (${pcfiledir}).
file(RELATIVE_PATH gfrd_pc_to_prefix
  ${CMAKE_INSTALL_PREFIX}/${gfrd_pkgconfig_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" gfrd_pc_to_prefix "${gfrd_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/gfrd.pc.in ${CMAKE_BINARY_DIR}/package/gfrd.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/gfrd.pc DESTINATION ${gfrd_pkgconfig_dir})
