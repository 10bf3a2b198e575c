# The worker that scales the picture where the page has no graphics card
# (scaler/scaler.js) and its module, the project's scaler alone in
# WebAssembly without Emscripten's runtime (scaler.wasm), beside the page in
# build-web/dist/.
set(dist ${CMAKE_BINARY_DIR}/dist)
add_executable(scaler ${CMAKE_CURRENT_LIST_DIR}/scaler/scaler.cpp ${CMAKE_SOURCE_DIR}/platform/sharp_scale.cpp)
target_link_libraries(scaler PRIVATE tunnel_common)
target_link_options(scaler PRIVATE --no-entry -sSTANDALONE_WASM -sALLOW_MEMORY_GROWTH=1)
set_target_properties(scaler PROPERTIES SUFFIX ".wasm" RUNTIME_OUTPUT_DIRECTORY ${dist})
add_custom_target(scaler_worker ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/scaler/scaler.js ${dist}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/scaler/scaler.js
    COMMENT "The page's scaling worker in ${dist}")

# The site is whole only with its worker: `make web-page` and the download
# build the page alone.
add_dependencies(web_page scaler scaler_worker)
