# Checks of the suite itself: every test of the build has a timeout of its
# own (tests/suite/check_timeouts.cmake).
add_test(NAME suite_every_test_has_a_timeout
         COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -P ${CMAKE_CURRENT_LIST_DIR}/suite/check_timeouts.cmake)
set_tests_properties(suite_every_test_has_a_timeout PROPERTIES TIMEOUT ${RFX_TEST_TIMEOUT})
