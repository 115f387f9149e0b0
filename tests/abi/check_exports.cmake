# Compares the names libvs_rfx.so exports with the checked-in list, so that a
# new exported name cannot slip out unnoticed and none goes missing.
# Run with: cmake -DNM=<nm> -DLIBRARY=<libvs_rfx.so> -DEXPECTED=<list> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE output RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(exported "")
string(REPLACE "\n" ";" lines "${output}")
foreach(line IN LISTS lines)
  # "<address> <kind> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()

file(STRINGS ${EXPECTED} expected)
list(FILTER expected EXCLUDE REGEX "^(#.*)?$")

set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
if(extra OR missing)
  message(FATAL_ERROR "exported names differ from ${EXPECTED}\n"
                      "  exported but not listed: ${extra}\n"
                      "  listed but not exported: ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported names, as listed")
