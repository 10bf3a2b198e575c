# A window program: no console opens when it is started from the desktop
# (platform/win32/console.cpp says where its messages go instead). The
# linker stamps no time into it, so that the same sources make the same
# tunnel.exe.
set_target_properties(tunnel PROPERTIES WIN32_EXECUTABLE ON)
target_link_options(tunnel PRIVATE -Wl,--no-insert-timestamp)

# A Linux build of the same sources: its tools/make_icons draws the icon
# (and its tests/wine/test_wine_run runs tunnel.exe under Wine).
set(TUNNEL_HOST_BUILD "" CACHE PATH
    "A Linux build folder of these sources, with tools/make_icons built (make windows builds it in build/)")
if(NOT TUNNEL_HOST_BUILD)
    message(FATAL_ERROR "TUNNEL_HOST_BUILD names no Linux build folder; its tools/make_icons draws the program's "
                        "icon (make windows builds it and sets this)")
endif()
set(make_icons ${TUNNEL_HOST_BUILD}/tools/make_icons)

# What Windows shows of the program and starts it with (tunnel.rc.in): the
# icon drawn from the demo's own picture, the manifest, and the version of
# project(VERSION) with the copyright of package/copyright.
enable_language(RC)
set(resource_folder ${CMAKE_BINARY_DIR}/resources)
set(icon_file ${resource_folder}/tunnel.ico)
add_custom_command(OUTPUT ${icon_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${resource_folder}
    COMMAND ${make_icons} ${CMAKE_SOURCE_DIR}/data/logo.png ${resource_folder}
    DEPENDS ${make_icons} ${CMAKE_SOURCE_DIR}/data/logo.png
    COMMENT "The program's icon")
set(windows_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," windows_version_commas ${windows_version})
file(STRINGS ${CMAKE_SOURCE_DIR}/package/copyright copyright_line REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: " "" copyright_line "${copyright_line}")
string(REGEX REPLACE "^[0-9, -]+ " "" TUNNEL_COMPANY "${copyright_line}")
set(TUNNEL_COPYRIGHT "Copyright ${copyright_line}")
set(manifest_file ${resource_folder}/tunnel.manifest)
configure_file(${CMAKE_SOURCE_DIR}/platform/win32/tunnel.manifest.in ${manifest_file} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/platform/win32/tunnel.rc.in ${resource_folder}/tunnel.rc @ONLY)
add_custom_target(tunnel_icon DEPENDS ${icon_file})
target_sources(tunnel PRIVATE ${resource_folder}/tunnel.rc)
set_source_files_properties(${resource_folder}/tunnel.rc PROPERTIES OBJECT_DEPENDS "${icon_file};${manifest_file}")
add_dependencies(tunnel tunnel_icon)

# dist/tunnel-win32.zip: the program, its two files and a few words, which
# name the version, in one folder; the words with Windows' line ends.
# tools/make_zip.py makes the same zip from the same files.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(dist_name tunnel-${PROJECT_VERSION}-win32)
set(dist_folder ${CMAKE_BINARY_DIR}/${dist_name})
configure_file(${CMAKE_SOURCE_DIR}/platform/win32/README.txt ${CMAKE_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
set(dist_zip ${CMAKE_SOURCE_DIR}/dist/tunnel-win32.zip)
add_custom_command(OUTPUT ${dist_zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${dist_folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dist_folder} ${CMAKE_SOURCE_DIR}/dist
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tunnel> ${CMAKE_SOURCE_DIR}/data/logo.png
            ${CMAKE_SOURCE_DIR}/data/TRALLOX.MOD ${CMAKE_BINARY_DIR}/README.txt ${dist_folder}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/make_zip.py --time ${TUNNEL_SOURCE_DATE_EPOCH}
            --folder ${dist_name} ${dist_zip} ${dist_folder}
    DEPENDS tunnel ${CMAKE_SOURCE_DIR}/data/logo.png ${CMAKE_SOURCE_DIR}/data/TRALLOX.MOD
            ${CMAKE_BINARY_DIR}/README.txt ${CMAKE_SOURCE_DIR}/tools/make_zip.py ${TUNNEL_SOURCE_DATE_FILE}
    COMMENT "dist/tunnel-win32.zip")
add_custom_target(dist ALL DEPENDS ${dist_zip})
