# Windows with Debian's mingw-w64: 32-bit (the design's platform, the
# default) or, with TUNNEL_WINDOWS_ARCH=x86_64, 64-bit. The -posix compilers
# (the others have no std::thread), one static executable without symbols,
# and on 32 bits SSE2 arithmetic (the x87's extended precision would change
# the pictures).
# The cross-built libraries come from tools/cross-deps.sh through
# TUNNEL_CROSS_PREFIXES.
if(NOT TUNNEL_WINDOWS_ARCH)
    set(TUNNEL_WINDOWS_ARCH i686)
endif()
set(windows_host ${TUNNEL_WINDOWS_ARCH}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${windows_host}-gcc-posix)
set(CMAKE_CXX_COMPILER ${windows_host}-g++-posix)
set(CMAKE_RC_COMPILER ${windows_host}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
if(TUNNEL_WINDOWS_ARCH STREQUAL "i686")
    set(CMAKE_SYSTEM_PROCESSOR x86)
    set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
    set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
    set(wine_loader wine)
else()
    set(CMAKE_SYSTEM_PROCESSOR AMD64)
    set(wine_loader /usr/lib/wine/wine64)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${windows_host} ${TUNNEL_CROSS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config finds only the cross-built libraries. (Test builds read this
# file again without the prefixes; they keep what the first reading set.)
if(TUNNEL_CROSS_PREFIXES)
    list(TRANSFORM TUNNEL_CROSS_PREFIXES APPEND /lib/pkgconfig OUTPUT_VARIABLE pkg_config_folders)
    string(REPLACE ";" ":" pkg_config_folders "${pkg_config_folders}")
    set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_folders}")
endif()

# The test programs run under Wine: no Mono or Gecko to install into a
# fresh prefix, and none of Wine's own diagnostics in their output.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${wine_loader})
set(TUNNEL_PLATFORM win32 CACHE STRING "The platform layer to build: sdl, win32 or web")
