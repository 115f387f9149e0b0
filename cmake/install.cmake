# What `cmake --install` puts beside the library, its header and rfxdump (their
# rules sit with their targets): the man page, a pkg-config file and a CMake
# package. The Debian packages are built from debian/ (`make package`).
include(CMakePackageConfigHelpers)

# The CMake package: find_package(vs_rfx) and the target vs_rfx::vs_rfx.
set(RFX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vs_rfx)
install(EXPORT vs_rfx-targets NAMESPACE vs_rfx:: FILE vs_rfxTargets.cmake
        DESTINATION ${RFX_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vs_rfxConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/cmake/vs_rfxConfig.cmake
                              INSTALL_DESTINATION ${RFX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/vs_rfxConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/vs_rfxConfig.cmake
              ${CMAKE_BINARY_DIR}/cmake/vs_rfxConfigVersion.cmake
        DESTINATION ${RFX_CMAKE_PACKAGE_DIR})

# pkg-config. The prefix is written relative to the .pc file, so the same
# file serves `cmake --install --prefix` anywhere and the Debian package.
file(RELATIVE_PATH RFX_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" RFX_PC_PREFIX_FROM_PCDIR "${RFX_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vs_rfx.pc.in ${CMAKE_BINARY_DIR}/vs_rfx.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vs_rfx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The man page, with the version filled in.
configure_file(${PROJECT_SOURCE_DIR}/man/rfxdump.1 ${CMAKE_BINARY_DIR}/man/rfxdump.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/man/rfxdump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
