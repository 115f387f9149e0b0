# The host core's own tests: test_host_input (a GoogleTest program like the
# others) also needs the host core.
if(TARGET test_host_input)
  target_link_libraries(test_host_input PRIVATE rfxhost)
  target_include_directories(test_host_input PRIVATE ${PROJECT_SOURCE_DIR}/host)
endif()
