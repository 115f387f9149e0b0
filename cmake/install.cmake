# What `cmake --install` puts beside the library, its header and rfxdump (their
# rules sit with their targets): the man page, a pkg-config file and a CMake
# package; and the Debian package that `make package` builds of the same tree.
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

# The Debian package (`make package`): everything above in one package under
# /usr. Its library dependencies (libc6, libsqlite3-0, the C++ runtime for
# rfxdump) come from dpkg-shlibdeps.
set(RFX_PACKAGE_CONTACT "libvs_rfx maintainers <maintainers@localhost>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vs-rfx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RFX_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "filter and converter for Reflex 2.0 Database files")
# The long description, in lines of Debian's width.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "libvs_rfx.so is the stream filter a document viewer loads at run time to"
  "show files of the format Reflex 2.0 Database, the flat-file databases of"
  "the DOS era. rfxdump, the command-line host that comes with it, prints"
  "such a file as a table or converts it to CSV, TSV, JSON, SQL, HTML or an"
  "SQLite database. The package holds the library, its C header, its"
  "pkg-config and CMake files, rfxdump and its manual page.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is built for one Python version.
if(DEFINED RFX_PYTHON_INSTALL_DIR)
  find_package(Python3 COMPONENTS Interpreter)
  math(EXPR rfx_python_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${rfx_python_next_minor})")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-pandas)
endif()
# `make package_source`: the source tree without the build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git" "/build[^/]*/" "/fuzz/corpus-work/")
include(CPack)
