# The host core's own tests: test_host_input (a GoogleTest program like the
# others) also needs the host core, and its test seam.
if(TARGET test_host_input)
  target_link_libraries(test_host_input PRIVATE rfxhost)
  target_include_directories(test_host_input PRIVATE ${PROJECT_SOURCE_DIR}/host)
  # The host core's test seam, armed by the tests themselves.
  target_sources(test_host_input PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e/host_seam_armed.cpp)
  target_include_directories(test_host_input PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e)
endif()
