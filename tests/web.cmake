# The viewer page in a real browser (tests/web/): Chromium and, where it is
# installed, Firefox ESR, headless, driven by puppeteer-core from npm, as
# package-lock.json pins it. Registered when the build is given a built page
# (RFX_VIEWER_PAGE, as `make test` does where emscripten is at hand) and the
# machine has Node.js, npm and Chromium; web_viewer_firefox runs the same
# tests in Firefox.
find_program(RFX_NODE node)
find_program(RFX_NPM npm)
find_program(RFX_CHROMIUM NAMES chromium chromium-browser)
find_program(RFX_FIREFOX NAMES firefox-esr firefox)
# The worker's arithmetic (web/shares.js) needs Node alone.
if(RFX_NODE)
  add_test(NAME web_worker_shares
           COMMAND ${RFX_NODE} --test --test-reporter=spec ${CMAKE_CURRENT_LIST_DIR}/web/shares.test.mjs)
  set_tests_properties(web_worker_shares PROPERTIES TIMEOUT 30
                       ENVIRONMENT "RFX_SHARES=${PROJECT_SOURCE_DIR}/web/shares.js")
endif()
if(RFX_VIEWER_PAGE AND RFX_NODE AND RFX_NPM AND RFX_CHROMIUM AND TARGET rfx_fixture
   AND TARGET rfxdump)
  # The test runs from a copy in the build folder, beside the modules that
  # npm ci installs there (again only when the lock file changes).
  set(RFX_WEB_TEST_DIR ${CMAKE_BINARY_DIR}/tests/web)
  foreach(part package.json package-lock.json viewer.test.mjs)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/web/${part} ${RFX_WEB_TEST_DIR}/${part} COPYONLY)
  endforeach()
  add_custom_command(OUTPUT ${RFX_WEB_TEST_DIR}/node_modules/.package-lock.json
    COMMAND ${RFX_NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${RFX_WEB_TEST_DIR}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/web/package-lock.json
    COMMENT "Installing puppeteer-core for the browser tests (npm ci)")
  add_custom_target(web_test_modules ALL
    DEPENDS ${RFX_WEB_TEST_DIR}/node_modules/.package-lock.json)
  set(RFX_WEB_TEST_ENV
    RFXVIEW_PAGE=${RFX_VIEWER_PAGE} RFXDUMP=$<TARGET_FILE:rfxdump>
    RFX_FIXTURE=$<TARGET_FILE:rfx_fixture> RFX_SAMPLE=${CMAKE_BINARY_DIR}/sample/sample.rfx
    CHROMIUM=${RFX_CHROMIUM})
  # The benchmarks' table writer, for the file of a million records (bench/
  # comes later, so its target is looked for when the build is generated).
  list(APPEND RFX_WEB_TEST_ENV
    $<$<TARGET_EXISTS:make_bench_db>:RFX_BENCH_DB=$<TARGET_FILE:make_bench_db>>)
  add_test(NAME web_viewer
           COMMAND ${RFX_NODE} --test --test-reporter=spec ${RFX_WEB_TEST_DIR}/viewer.test.mjs)
  set_tests_properties(web_viewer PROPERTIES TIMEOUT 300
                       ENVIRONMENT "${RFX_WEB_TEST_ENV};RFX_BROWSER=chromium")
  if(RFX_FIREFOX)
    add_test(NAME web_viewer_firefox
             COMMAND ${RFX_NODE} --test --test-reporter=spec ${RFX_WEB_TEST_DIR}/viewer.test.mjs)
    set_tests_properties(web_viewer_firefox PROPERTIES TIMEOUT 300
                         ENVIRONMENT "${RFX_WEB_TEST_ENV};RFX_BROWSER=firefox;FIREFOX=${RFX_FIREFOX}")
  else()
    message(STATUS "Browser tests in Firefox left out: they need firefox-esr")
  endif()
else()
  message(STATUS "Browser tests left out: they need RFX_VIEWER_PAGE (make web), node, npm and chromium")
endif()
