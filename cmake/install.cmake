# What `cmake --install` puts beside the filter, its header and rfxdump (their
# rules sit with their targets): the man page, a pkg-config file and a CMake
# package. The Debian packages are built from debian/ (`make package`).
include(CMakePackageConfigHelpers)

# The filter is a plug-in a host loads with dlopen: neither file gives a
# library to link. Both give the header's folder and the filter folder.

# The CMake package: find_package(vs_rfx) gives the header target
# vs_rfx::vs_rfx, the filter as vs_rfx::filter and the variables
# vs_rfx_FILTER_DIR and vs_rfx_FILTER. Its paths are found from where it lies.
set(RFX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vs_rfx)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vs_rfxConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/cmake/vs_rfxConfig.cmake
                              INSTALL_DESTINATION ${RFX_CMAKE_PACKAGE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR RFX_FILTER_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/vs_rfxConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/vs_rfxConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/vs_rfxConfigVersion.cmake
        DESTINATION ${RFX_CMAKE_PACKAGE_DIR})

# pkg-config. By default the prefix is written relative to the .pc file, so
# that the installed tree can be moved (`cmake --install --prefix` anywhere);
# a distribution's package, whose prefix is fixed, writes it as it is
# (prefix=/usr), so that pkg-config knows /usr/include for the system's own
# folder and gives no flag for it.
option(RFX_RELOCATABLE_PKGCONFIG
       "Write the pkg-config file's prefix relative to the file (OFF: the install prefix)" ON)
if(RFX_RELOCATABLE_PKGCONFIG)
  file(RELATIVE_PATH RFX_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" RFX_PC_PREFIX "\${pcfiledir}/${RFX_PC_PREFIX}")
else()
  set(RFX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
if(IS_ABSOLUTE "${RFX_FILTER_DIR}")
  set(RFX_PC_FILTER_DIR ${RFX_FILTER_DIR})
else()
  set(RFX_PC_FILTER_DIR "\${prefix}/${RFX_FILTER_DIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vs_rfx.pc.in ${CMAKE_BINARY_DIR}/vs_rfx.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vs_rfx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The man page, with the version filled in.
configure_file(${PROJECT_SOURCE_DIR}/man/rfxdump.1 ${CMAKE_BINARY_DIR}/man/rfxdump.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/man/rfxdump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
