# Checks that libvs_rfx.so needs nothing at run time beyond the C library: no
# C++ runtime, no libgcc_s, no libm.
# Run with: cmake -DREADELF=<readelf> -DLIBRARY=<libvs_rfx.so> -P check_needed.cmake
execute_process(COMMAND ${READELF} -d ${LIBRARY}
                OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${LIBRARY}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" entries "${output}")
set(needed "")
set(unwanted "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" name "${entry}")
  list(APPEND needed ${name})
  # The C library, and the dynamic loader that belongs to it.
  if(NOT name MATCHES "^(libc\\.so\\.[0-9]+|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+)$")
    list(APPEND unwanted ${name})
  endif()
endforeach()
if(unwanted)
  message(FATAL_ERROR "libvs_rfx.so needs more than the C library: ${unwanted}")
endif()
if(NOT needed MATCHES "libc\\.so")
  message(FATAL_ERROR "libvs_rfx.so does not name the C library: '${needed}'")
endif()
message(STATUS "needs only: ${needed}")
