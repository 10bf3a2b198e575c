# The demo as a web page, in build-web/dist/: the page (index.html and
# page.js), the program (tunnel.js and tunnel.wasm) and the two files the
# page fetches, logo.png and TRALLOX.MOD, which can be swapped there as
# beside the desktop program.
set(dist ${CMAKE_BINARY_DIR}/dist)
add_executable(tunnel ${CMAKE_SOURCE_DIR}/platform/web/page/main.cpp)
target_link_libraries(tunnel PRIVATE tunnel_demo)
target_link_options(tunnel PRIVATE
    --no-entry
    -sENVIRONMENT=web
    -sINITIAL_MEMORY=33554432
    -sALLOW_MEMORY_GROWTH=1
    -sEXPORTED_RUNTIME_METHODS=FS,addRunDependency,removeRunDependency,stackSave,stackRestore)
set_target_properties(tunnel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dist})

# The page names the version.
configure_file(${CMAKE_SOURCE_DIR}/platform/web/page/index.html ${dist}/index.html @ONLY)
set(page_files ${CMAKE_SOURCE_DIR}/platform/web/page/page.js
               ${CMAKE_SOURCE_DIR}/data/logo.png ${CMAKE_SOURCE_DIR}/data/TRALLOX.MOD)
add_custom_target(web_page ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${page_files} ${dist}
    DEPENDS ${page_files}
    COMMENT "The page and its files in ${dist}")
