# Checks of what `cmake --install` and `make package` give users
# (tests/install/): the installed tree built against with pkg-config and with
# find_package, its rfxdump, Python module and man page; the Debian
# package's fields and files; and the script that installs the packages the
# build and the tests need. Left out of the sanitizer build, whose library
# needs the sanitizer runtime in any host that loads it, and of the 32-bit
# build, whose tree is not the one installed.
find_program(RFX_PKG_CONFIG NAMES pkg-config pkgconf)
find_program(RFX_GROFF groff)
find_program(RFX_DPKG_BUILDPACKAGE dpkg-buildpackage)
find_program(RFX_DH_PYTHON3 dh_python3)
find_program(RFX_LINTIAN lintian)

if(RFX_SANITIZE OR CMAKE_CROSSCOMPILING)
  return()
endif()

# The script that installs the Debian packages make demo and make test need.
add_test(NAME install_deps_script
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/check_install_deps.sh
                 ${PROJECT_SOURCE_DIR}/tools/install-deps.sh)
set_tests_properties(install_deps_script PROPERTIES TIMEOUT ${RFX_TEST_TIMEOUT})
if(NOT RFX_PKG_CONFIG OR NOT RFX_GROFF OR NOT TARGET rfxdump OR NOT TARGET minimal_host
   OR NOT TARGET sample)
  message(STATUS "installed-tree check left out: it needs pkg-config, groff and the sample")
  return()
endif()

set(RFX_INSTALL_ENV
  RFX_BUILD_DIR=${CMAKE_BINARY_DIR}
  RFX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  RFX_SAMPLE=${CMAKE_BINARY_DIR}/sample/sample.rfx
  RFX_LIBDIR=${CMAKE_INSTALL_LIBDIR}
  RFX_FILTER_DIR=${RFX_FILTER_DIR}
  RFX_BINDIR=${CMAKE_INSTALL_BINDIR}
  RFX_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
  RFX_MANDIR=${CMAKE_INSTALL_MANDIR}
  RFX_BUILT_LIBRARY=$<TARGET_FILE:vs_rfx>
  RFX_BUILT_RFXDUMP=$<TARGET_FILE:rfxdump>
  RFX_BUILT_MINIMAL_HOST=$<TARGET_FILE:minimal_host>
  RFX_VERSION=${PROJECT_VERSION}
  CC=${CMAKE_C_COMPILER}
  CMAKE=${CMAKE_COMMAND}
  CMAKE_GENERATOR=${CMAKE_GENERATOR}
  PKG_CONFIG=${RFX_PKG_CONFIG}
  GROFF=${RFX_GROFF})
# The Python module, when it is built, is imported by the interpreter it was
# built for.
if(DEFINED RFX_PYTHON_INSTALL_DIR)
  find_package(Python3 COMPONENTS Interpreter)
  list(APPEND RFX_INSTALL_ENV RFX_PYTHON_INSTALL_DIR=${RFX_PYTHON_INSTALL_DIR}
                              RFX_PYTHON=${Python3_EXECUTABLE})
endif()

# pip install . and the wheel, when this Python has the build backend
# (python3-skbuild), `build` and venv with pip.
if(DEFINED RFX_PYTHON_INSTALL_DIR)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import skbuild, build, ensurepip, packaging"
                  RESULT_VARIABLE rfx_python_packaging_missing OUTPUT_QUIET ERROR_QUIET)
  if(rfx_python_packaging_missing)
    message(STATUS "pip install check left out: it needs python3-skbuild, python3-build, python3-venv")
  else()
    # The wheel, the sdist and pip each configure and build the module and the
    # filter: 50 to 90 s on two cores.
    add_test(NAME install_pip_wheel COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/check_pip_install.sh)
    set_tests_properties(install_pip_wheel PROPERTIES
      ENVIRONMENT "${RFX_INSTALL_ENV}" TIMEOUT 240)
  endif()
endif()

add_test(NAME install_tree COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/check_installed_tree.sh)
set_tests_properties(install_tree PROPERTIES ENVIRONMENT "${RFX_INSTALL_ENV}"
                                              TIMEOUT ${RFX_TEST_GROUP_TIMEOUT})

if(RFX_DPKG_BUILDPACKAGE AND RFX_DH_PYTHON3 AND RFX_LINTIAN AND DEFINED RFX_PYTHON_INSTALL_DIR)
  # dpkg-buildpackage builds the whole tree once more and lintian reads the
  # packages: 80 to 100 s on two cores.
  add_test(NAME install_debian_package
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/install/check_debian_package.sh)
  set_tests_properties(install_debian_package PROPERTIES
    ENVIRONMENT "${RFX_INSTALL_ENV};RFX_VIEWER_PAGE=${RFX_VIEWER_PAGE}" TIMEOUT 300)
else()
  message(STATUS "Debian package check left out: it needs dpkg-dev, debhelper, dh-python, "
                 "lintian and the Python module")
endif()
