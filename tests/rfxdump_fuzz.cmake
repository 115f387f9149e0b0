# The host-side fuzz target's driver runs on rfxdump's core: its checks
# (test_rfxdump_fuzz), the replay of its inputs with the other targets'
# (test_fuzz_regressions, which replays the page's target's too and so
# builds the viewer's module, web/viewer.cpp, natively) and the workbook
# sink's tests, which read its archives with the driver's unzipping
# (test_rfxdump_workbook).
# The driver unzips the workbooks it writes with zlib.
find_package(ZLIB)
foreach(test test_rfxdump_fuzz test_fuzz_regressions test_rfxdump_workbook)
  if(TARGET ${test} AND TARGET rfxdump_core AND ZLIB_FOUND)
    target_link_libraries(${test} PRIVATE rfxdump_core ZLIB::ZLIB)
    target_compile_definitions(${test} PRIVATE RFX_WITH_RFXDUMP)
  endif()
endforeach()
if(TARGET test_fuzz_regressions AND TARGET rfxdump_core AND ZLIB_FOUND)
  target_sources(test_fuzz_regressions PRIVATE ${PROJECT_SOURCE_DIR}/web/viewer.cpp)
endif()
