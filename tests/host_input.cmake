# The host core's own tests: test_host_input (a GoogleTest program like the
# others) also needs the host core, and its test seam; so does
# test_host_file_block, for the reads that fail.
if(TARGET test_host_input)
  target_link_libraries(test_host_input PRIVATE rfxhost)
  target_include_directories(test_host_input PRIVATE ${PROJECT_SOURCE_DIR}/host)
  # The host core's test seam, armed by the tests themselves.
  target_sources(test_host_input PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e/host_seam_armed.cpp)
  target_include_directories(test_host_input PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e)
endif()
if(TARGET test_host_file_block)
  target_sources(test_host_file_block PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e/host_seam_armed.cpp)
  target_include_directories(test_host_file_block PRIVATE ${CMAKE_CURRENT_LIST_DIR}/e2e)
endif()
