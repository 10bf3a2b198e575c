pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(tunnel_platform PUBLIC PkgConfig::SDL2)

# On Linux desktops the sound goes to the PulseAudio or PipeWire server
# directly when one runs, so that its latency is known.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(tunnel_platform PUBLIC PkgConfig::PULSE)

# The installed data folder, looked in after the working folder and the
# program's own (platform/files.h).
target_compile_definitions(tunnel_platform PRIVATE TUNNEL_DATA_DIR="${TUNNEL_DATA_PATH}")
