# End-to-end tests of rfxdump and the minimal C host: the programs run on
# writer-made databases, and their output is read back by Python's csv, json
# and html.parser modules and by the sqlite3 shell (tests/e2e/).
find_package(Python3 COMPONENTS Interpreter)
find_program(RFX_SQLITE3_SHELL sqlite3)

if(Python3_Interpreter_FOUND AND RFX_SQLITE3_SHELL AND TARGET rfx_testsupport
   AND TARGET rfxdump AND TARGET minimal_host)
  # Writes a named fixture database and, as JSON, the values it was given.
  add_executable(rfx_fixture ${CMAKE_CURRENT_LIST_DIR}/e2e/rfx_fixture.cpp)
  target_link_libraries(rfx_fixture PRIVATE rfx_testsupport)
  # rfxdump with the test seams armed: by RFXDUMP_FAULT, the n-th call of a
  # step of writing an output fails; by RFXHOST_FAULT, the n-th system call
  # of a kind in the host core (the failing-write and failing-call tests).
  add_executable(rfxdump_faults ${PROJECT_SOURCE_DIR}/tools/rfxdump/main.cpp
                                ${PROJECT_SOURCE_DIR}/tools/rfxdump/command_line.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/e2e/fault_seam_armed.cpp
                                ${CMAKE_CURRENT_LIST_DIR}/e2e/host_seam_armed.cpp)
  target_compile_definitions(rfxdump_faults PRIVATE
    RFXDUMP_VERSION="${PROJECT_VERSION}" RFXDUMP_FILTER_DIR="${RFX_FULL_FILTER_DIR}")
  target_link_libraries(rfxdump_faults PRIVATE rfxdump_core)
  # A database of many unequal data blocks, for the -j tests.
  add_executable(rfx_blocks ${CMAKE_CURRENT_LIST_DIR}/e2e/rfx_blocks.cpp)
  target_link_libraries(rfx_blocks PRIVATE rfx_testsupport)
  # A shared library without the entry routine, for the loader's error.
  add_library(rfx_no_entry SHARED ${CMAKE_CURRENT_LIST_DIR}/e2e/no_entry.c)
  # A stand-in filter whose records send more or fewer cells than fields.
  add_library(rfx_cell_count_filter SHARED ${CMAKE_CURRENT_LIST_DIR}/e2e/cell_count_filter.c)
  target_include_directories(rfx_cell_count_filter PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(rfx_cell_count_filter PRIVATE -Wall -Wextra -Wpedantic -Werror)

  set(RFX_E2E_ENV
    RFXDUMP=$<TARGET_FILE:rfxdump>
    RFXDUMP_FAULTS=$<TARGET_FILE:rfxdump_faults>
    RFX_FIXTURE=$<TARGET_FILE:rfx_fixture>
    RFX_BLOCKS=$<TARGET_FILE:rfx_blocks>
    RFX_MINIMAL_HOST=$<TARGET_FILE:minimal_host>
    RFX_LIBRARY=$<TARGET_FILE:vs_rfx>
    RFX_NO_ENTRY_LIBRARY=$<TARGET_FILE:rfx_no_entry>
    RFX_CELL_COUNT_FILTER=$<TARGET_FILE:rfx_cell_count_filter>
    RFX_SAMPLE=${CMAKE_BINARY_DIR}/sample/sample.rfx
    SQLITE3=${RFX_SQLITE3_SHELL}
    RFX_TEST_STACKS_AFTER=${RFX_TEST_STACKS_AFTER})
  # One ctest per group of an end-to-end script: PREFIX_GROUP runs
  # `SCRIPT -v GROUP` with the programs above in its environment; with no
  # groups, PREFIX runs the whole script.
  function(rfx_e2e_groups prefix script)
    set(groups ${ARGN})
    if(NOT groups)
      set(groups WHOLE)
    endif()
    foreach(group IN LISTS groups)
      if(group STREQUAL WHOLE)
        set(name ${prefix})
        set(group "")
      else()
        set(name ${prefix}_${group})
      endif()
      add_test(NAME ${name}
               COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/e2e/${script} -v
                       ${group})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${RFX_E2E_ENV}"
                           TIMEOUT ${RFX_TEST_GROUP_TIMEOUT})
    endforeach()
  endfunction()
  rfx_e2e_groups(e2e_rfxdump rfxdump_e2e.py DelimitedFormats JsonFormats SqlFormats
                 HtmlAndTableFormats Errors MinimalHost Sample)
  rfx_e2e_groups(e2e_values test_values_formats.py Positions EmptyValues NotADatabase Warnings
                 Nul Numbers Options Names Tsv)
  # What rfxdump leaves of the user's files: inputs that cannot seek, -o,
  # signals, --sqlite, and every failing step of writing an output.
  rfx_e2e_groups(e2e_output_safety test_output_safety.py StandardInput OutputFile Signals Sqlite
                 FailingWrites)
  # Every failing system call of the host core in turn (rfxdump_faults' host seam).
  rfx_e2e_groups(e2e_failing_calls test_failing_calls.py)
  rfx_e2e_groups(e2e_jobs test_jobs.py Output Sqlite Shrinking CutShort Usage)
  # A shelf of databases in one run: batches, chosen columns and offsets.
  rfx_e2e_groups(e2e_batch test_batch.py Batch Columns Offset Append Progress)
  # The edges where a fault hides behind a right answer nearby: almost UTF-8,
  # the record filled exactly, empty results, names at their limit, files of
  # one inode number, what a failing file of a batch leaves.
  rfx_e2e_groups(e2e_edges test_edges.py Utf8Edges RecordBounds EmptyResults NameLimits
                 SheetNames FileIdentity FailedRuns)
  # -f xlsx, read back with openpyxl (Debian's python3-openpyxl), and
  # opened in LibreOffice Calc and Gnumeric (Spreadsheets: skipped where
  # soffice or ssconvert is missing).
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import openpyxl"
                  RESULT_VARIABLE RFX_NO_OPENPYXL OUTPUT_QUIET ERROR_QUIET)
  if(RFX_NO_OPENPYXL EQUAL 0)
    rfx_e2e_groups(e2e_xlsx test_xlsx.py Values Output Sheets Spreadsheets)
  else()
    message(STATUS "rfxdump's workbook tests left out: they need openpyxl (python3-openpyxl)")
  endif()
  # The sample's generator takes an option for an option: --help is
  # answered, and no file named after an option is left behind.
  if(TARGET mksample)
    add_test(NAME mksample_options
             COMMAND sh -c "cd \"$1\" && \"$2\" --help | grep -q usage && ! \"$2\" -o && test ! -e ./--help && test ! -e ./-o"
                     sh ${CMAKE_CURRENT_BINARY_DIR} $<TARGET_FILE:mksample>)
    set_tests_properties(mksample_options PROPERTIES TIMEOUT ${RFX_TEST_TIMEOUT})
  endif()
else()
  message(STATUS "rfxdump end-to-end tests left out: they need Python 3, the sqlite3 shell "
                 "and the database writer")
endif()
