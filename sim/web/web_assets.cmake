# The board page of tavrel-sim --web: its sources in this directory and the
# npm packages they use (pinned by package-lock.json), installed with
# `npm ci` into the build tree and embedded into the front end, so that the page
# needs neither the network nor a file beside the binary at run time.
find_program(TAVREL_NPM npm REQUIRED)
set(TAVREL_WEB_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(TAVREL_WEB_BUILD ${CMAKE_BINARY_DIR}/web)
set(TAVREL_WEB_MODULES ${TAVREL_WEB_BUILD}/node_modules)
file(MAKE_DIRECTORY ${TAVREL_WEB_BUILD})

# URL and file of every asset the page loads: the page's sources, and the
# packages' files that `npm ci` puts into the build tree.
set(TAVREL_WEB_PAGE_FILES
    "/ ${TAVREL_WEB_SOURCE}/index.html"
    "/board.js ${TAVREL_WEB_SOURCE}/board.js"
    "/board.css ${TAVREL_WEB_SOURCE}/board.css")
set(TAVREL_WEB_PACKAGE_FILES
    "/xterm/xterm.mjs ${TAVREL_WEB_MODULES}/@xterm/xterm/lib/xterm.mjs"
    "/xterm/xterm.css ${TAVREL_WEB_MODULES}/@xterm/xterm/css/xterm.css"
    "/xterm/addon-fit.mjs ${TAVREL_WEB_MODULES}/@xterm/addon-fit/lib/addon-fit.mjs")
set(manifest "")
foreach(kind PAGE PACKAGE)
    set(TAVREL_WEB_${kind}_PATHS "")
    foreach(entry IN LISTS TAVREL_WEB_${kind}_FILES)
        string(APPEND manifest "${entry}\n")
        string(REGEX REPLACE "^[^ ]+ " "" file "${entry}")
        list(APPEND TAVREL_WEB_${kind}_PATHS ${file})
    endforeach()
endforeach()

add_custom_command(
    OUTPUT ${TAVREL_WEB_BUILD}/npm-ci.stamp ${TAVREL_WEB_PACKAGE_PATHS}
    COMMAND ${CMAKE_COMMAND} -E copy ${TAVREL_WEB_SOURCE}/package.json ${TAVREL_WEB_SOURCE}/package-lock.json
            ${TAVREL_WEB_BUILD}
    COMMAND ${TAVREL_NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${TAVREL_WEB_BUILD}/npm-ci.stamp ${TAVREL_WEB_PACKAGE_PATHS}
    WORKING_DIRECTORY ${TAVREL_WEB_BUILD}
    DEPENDS ${TAVREL_WEB_SOURCE}/package.json ${TAVREL_WEB_SOURCE}/package-lock.json
    COMMENT "npm ci: the board page's packages"
    VERBATIM)
file(CONFIGURE OUTPUT ${TAVREL_WEB_BUILD}/assets.list CONTENT "${manifest}")

add_custom_command(
    OUTPUT ${TAVREL_WEB_BUILD}/web_assets.cpp
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${TAVREL_WEB_BUILD}/assets.list -DOUTPUT=${TAVREL_WEB_BUILD}/web_assets.cpp
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_web_assets.cmake
    DEPENDS ${TAVREL_WEB_BUILD}/npm-ci.stamp ${TAVREL_WEB_BUILD}/assets.list ${TAVREL_WEB_PAGE_PATHS}
            ${TAVREL_WEB_PACKAGE_PATHS}
            ${CMAKE_SOURCE_DIR}/cmake/embed_web_assets.cmake
    COMMENT "Embedding the board page's files"
    VERBATIM)
target_sources(tavrel_cli PRIVATE ${TAVREL_WEB_BUILD}/web_assets.cpp)
