# rfxdump's own parts tested in process (test_rfxdump_*.cpp, GoogleTest
# programs of the suite): they run on rfxdump's core, and the terminal tests
# on a pseudo-terminal (openpty, in libutil); the reading tests arm the host
# core's test seam themselves.
foreach(test test_rfxdump_progress test_rfxdump_jobs test_rfxdump_deflater)
  if(TARGET ${test} AND TARGET rfxdump_core)
    target_link_libraries(${test} PRIVATE rfxdump_core util)
  endif()
endforeach()
if(TARGET test_rfxdump_jobs AND TARGET rfxdump_core)
  target_sources(test_rfxdump_jobs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e/host_seam_armed.cpp)
  target_include_directories(test_rfxdump_jobs PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e)
endif()
