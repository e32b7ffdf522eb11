# The board page in a real browser and the README's control client, each a
# ctest. The browser test's package (playwright-core, pinned by
# package-lock.json) is installed with `npm ci` into the build tree beside
# a copy of the test script, so that node finds it; the browser is the
# chromium on PATH. The screenshot goes to artifacts/ of the build tree.
find_program(TAVREL_NPM npm REQUIRED)
find_program(TAVREL_NODE node REQUIRED)
find_program(TAVREL_PYTHON python3 REQUIRED)
set(TAVREL_WEB_TEST_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(TAVREL_WEB_TEST_BUILD ${CMAKE_BINARY_DIR}/tests/web)
file(MAKE_DIRECTORY ${TAVREL_WEB_TEST_BUILD})
configure_file(${TAVREL_WEB_TEST_SOURCE}/board_page_test.mjs ${TAVREL_WEB_TEST_BUILD}/board_page_test.mjs COPYONLY)
add_custom_command(
    OUTPUT ${TAVREL_WEB_TEST_BUILD}/npm-ci.stamp
    COMMAND ${CMAKE_COMMAND} -E copy ${TAVREL_WEB_TEST_SOURCE}/package.json
            ${TAVREL_WEB_TEST_SOURCE}/package-lock.json ${TAVREL_WEB_TEST_BUILD}
    COMMAND ${TAVREL_NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${TAVREL_WEB_TEST_BUILD}/npm-ci.stamp
    WORKING_DIRECTORY ${TAVREL_WEB_TEST_BUILD}
    DEPENDS ${TAVREL_WEB_TEST_SOURCE}/package.json ${TAVREL_WEB_TEST_SOURCE}/package-lock.json
    COMMENT "npm ci: the browser test's packages"
    VERBATIM)
add_custom_target(web_test_packages ALL DEPENDS ${TAVREL_WEB_TEST_BUILD}/npm-ci.stamp)

add_test(NAME web.board_page
         COMMAND ${TAVREL_NODE} ${TAVREL_WEB_TEST_BUILD}/board_page_test.mjs
                 --sim $<TARGET_FILE:tavrel-sim> --screenshot ${CMAKE_BINARY_DIR}/artifacts/board-page.png)
add_test(NAME web.control_client
         COMMAND ${TAVREL_PYTHON} ${TAVREL_WEB_TEST_SOURCE}/control_client_test.py
                 --sim $<TARGET_FILE:tavrel-sim> --readme ${CMAKE_SOURCE_DIR}/README.md)
set_tests_properties(web.board_page web.control_client PROPERTIES TIMEOUT 120)
