# Checks of the library's binary interface that are not GoogleTest programs:
# the exported names against tests/exported_symbols.txt, the run-time
# dependencies (the C library only), and the public header used from C11 and
# from C++.

add_test(NAME abi_exported_names
         COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:vs_rfx>
                 -DEXPECTED=${PROJECT_SOURCE_DIR}/tests/exported_symbols.txt
                 -P ${PROJECT_SOURCE_DIR}/tests/abi/check_exports.cmake)
set_tests_properties(abi_exported_names PROPERTIES TIMEOUT ${RFX_TEST_TIMEOUT})

# The sanitizer runtimes are dependencies of their own there.
if(NOT RFX_SANITIZE)
  add_test(NAME abi_runtime_dependencies
           COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DLIBRARY=$<TARGET_FILE:vs_rfx>
                   -P ${PROJECT_SOURCE_DIR}/tests/abi/check_needed.cmake)
  set_tests_properties(abi_runtime_dependencies PROPERTIES TIMEOUT ${RFX_TEST_TIMEOUT})
endif()

# A host in plain C11, pedantic, warnings as errors.
add_executable(abi_c_host ${PROJECT_SOURCE_DIR}/tests/abi/c_host.c)
set_target_properties(abi_c_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
                                            C_EXTENSIONS OFF)
target_compile_options(abi_c_host PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(abi_c_host PRIVATE vs_rfx)
if(RFX_SANITIZE)
  # The library's C++ checks need the C++ part of the sanitizer runtime, which
  # only the C++ driver links in.
  set_target_properties(abi_c_host PROPERTIES LINKER_LANGUAGE CXX)
endif()
add_test(NAME abi_c11_host COMMAND abi_c_host)
set_tests_properties(abi_c11_host PROPERTIES TIMEOUT ${RFX_TEST_TIMEOUT})

# The same header from C++11, pedantic, warnings as errors.
add_executable(abi_cxx_header ${PROJECT_SOURCE_DIR}/tests/abi/cxx_header.cpp)
set_target_properties(abi_cxx_header PROPERTIES CXX_STANDARD 11 CXX_STANDARD_REQUIRED ON
                                                CXX_EXTENSIONS OFF)
target_compile_options(abi_cxx_header PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(abi_cxx_header PRIVATE vs_rfx)
add_test(NAME abi_cxx_header COMMAND abi_cxx_header)
set_tests_properties(abi_cxx_header PROPERTIES TIMEOUT ${RFX_TEST_TIMEOUT})
