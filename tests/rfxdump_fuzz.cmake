# The host-side fuzz target's driver runs on rfxdump's core: its checks
# (test_rfxdump_fuzz), the replay of its inputs with the other targets'
# (test_fuzz_regressions, which replays the page's target's too and so
# builds the viewer's module, web/viewer.cpp, natively) and the workbook
# sink's tests, which read its archives with the driver's unzipping
# (test_rfxdump_workbook). Where rfxdump deflates with ISA-L, the workbook
# tests run once more on the zlib deflater, which builds without it use
# (test_rfxdump_workbook_zlib: the sink, the zip writer and zlib's deflater
# compiled anew without ISA-L).
# The driver unzips the workbooks it writes with zlib.
find_package(ZLIB)
foreach(test test_rfxdump_fuzz test_fuzz_regressions test_rfxdump_workbook)
  if(TARGET ${test} AND TARGET rfxdump_core AND ZLIB_FOUND)
    target_link_libraries(${test} PRIVATE rfxdump_core ZLIB::ZLIB)
    target_compile_definitions(${test} PRIVATE RFX_WITH_RFXDUMP)
  endif()
endforeach()
set(RFX_CORE_DEFINITIONS)
if(TARGET rfxdump_core)
  get_target_property(RFX_CORE_DEFINITIONS rfxdump_core INTERFACE_COMPILE_DEFINITIONS)
endif()
if(TARGET test_rfxdump_workbook AND ZLIB_FOUND AND "RFX_WITH_ISAL" IN_LIST RFX_CORE_DEFINITIONS)
  set(dir ${PROJECT_SOURCE_DIR}/tools/rfxdump)
  add_executable(test_rfxdump_workbook_zlib ${CMAKE_CURRENT_LIST_DIR}/test_rfxdump_workbook.cpp
    ${dir}/format_xlsx.cpp ${dir}/zip_writer.cpp ${dir}/deflater.cpp ${dir}/deflater_zlib.cpp)
  target_include_directories(test_rfxdump_workbook_zlib PRIVATE ${dir} ${RFX_SQLITE3_INCLUDE})
  target_link_libraries(test_rfxdump_workbook_zlib PRIVATE rfxdump_formats vs_rfx rfx_testsupport
                        ZLIB::ZLIB GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_rfxdump_workbook_zlib PRIVATE RFX_WITH_RFXDUMP)
  gtest_discover_tests(test_rfxdump_workbook_zlib TEST_PREFIX zlib. DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${RFX_TEST_TIMEOUT})
  # The same workbook made with either deflater inflates to the same parts.
  set(parts ${CMAKE_CURRENT_BINARY_DIR}/workbook-parts-igzip)
  set(test RfxdumpWorkbook.TheMembersInflateToTheSamePartsWithEitherDeflater)
  add_test(NAME workbook_parts_igzip COMMAND test_rfxdump_workbook --gtest_filter=${test})
  set_tests_properties(workbook_parts_igzip PROPERTIES ENVIRONMENT RFX_WORKBOOK_PARTS_SAVE=${parts}
                       FIXTURES_SETUP workbook_parts TIMEOUT ${RFX_TEST_TIMEOUT})
  add_test(NAME workbook_parts_zlib COMMAND test_rfxdump_workbook_zlib --gtest_filter=${test})
  set_tests_properties(workbook_parts_zlib PROPERTIES ENVIRONMENT RFX_WORKBOOK_PARTS_COMPARE=${parts}
                       FIXTURES_REQUIRED workbook_parts TIMEOUT ${RFX_TEST_TIMEOUT})
endif()
if(TARGET test_fuzz_regressions AND TARGET rfxdump_core AND ZLIB_FOUND)
  target_sources(test_fuzz_regressions PRIVATE ${PROJECT_SOURCE_DIR}/web/viewer.cpp)
endif()
