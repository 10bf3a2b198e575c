# A window program: no console opens when it is started from the desktop
# (platform/win32/console.cpp says where its messages go instead).
set_target_properties(tunnel PROPERTIES WIN32_EXECUTABLE ON)

# dist/tunnel-win32.zip: the program, its two files and a few words, which
# name the version.
set(dist_folder ${CMAKE_BINARY_DIR}/tunnel-win32)
configure_file(${CMAKE_SOURCE_DIR}/platform/win32/README.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY)
set(dist_zip ${CMAKE_SOURCE_DIR}/dist/tunnel-win32.zip)
add_custom_command(OUTPUT ${dist_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist_folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dist_folder} ${CMAKE_SOURCE_DIR}/dist
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tunnel> ${CMAKE_SOURCE_DIR}/data/logo.png
            ${CMAKE_SOURCE_DIR}/data/TRALLOX.MOD ${dist_folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/README.txt ${dist_folder}/README.txt
    COMMAND ${CMAKE_COMMAND} -E chdir ${dist_folder} ${CMAKE_COMMAND} -E tar cf ${dist_zip} --format=zip
            tunnel.exe logo.png TRALLOX.MOD README.txt
    DEPENDS tunnel ${CMAKE_SOURCE_DIR}/data/logo.png ${CMAKE_SOURCE_DIR}/data/TRALLOX.MOD
            ${CMAKE_BINARY_DIR}/README.txt
    COMMENT "dist/tunnel-win32.zip")
add_custom_target(dist ALL DEPENDS ${dist_zip})
