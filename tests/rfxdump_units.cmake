# rfxdump's own parts tested in process (test_rfxdump_*.cpp, GoogleTest
# programs of the suite): they run on rfxdump's core, and the terminal tests
# on a pseudo-terminal (openpty, in libutil).
foreach(test test_rfxdump_progress)
  if(TARGET ${test} AND TARGET rfxdump_core)
    target_link_libraries(${test} PRIVATE rfxdump_core util)
  endif()
endforeach()
