#!/bin/sh
# Installs the Debian packages a goal needs, but only those that are
# missing. Run by `make`; safe to run again.
#
#   install-deps.sh run       what building and watching the demo needs
#   install-deps.sh capture   what building the capture program needs, and ffmpeg
#   install-deps.sh test      everything the tests, benchmarks and tools need (the default)
#   install-deps.sh windows   what the Windows build and its tests under Wine need
#   install-deps.sh web       the web build and its tests: make web, make test-web
#   install-deps.sh dist      the Debian package and its checks: make dist, make test-dist
#   install-deps.sh --list GOAL   the packages of a goal, installed or not
set -eu

list=""
if [ "${1:-}" = "--list" ]; then list=yes; shift; fi
goal=${1:-test}
missing=""
recommended=""
need() { # need PACKAGE TEST...
    pkg=$1; shift
    if [ -n "$list" ]; then echo "$pkg"; return; fi
    if ! "$@" >/dev/null 2>&1; then missing="$missing $pkg"; fi
}
# A package the goal does without, less well: installed along, and when it
# cannot be, the rest still is.
recommend() { # recommend PACKAGE TEST...
    pkg=$1; shift
    if [ -n "$list" ]; then echo "$pkg"; return; fi
    if ! "$@" >/dev/null 2>&1; then recommended="$recommended $pkg"; fi
}
has_header() { test -e "/usr/include/$1"; }
has_pc() { pkg-config --exists "$1"; }

run_packages() {
    need cmake              command -v cmake
    need g++                command -v g++
    need make               command -v make
    need pkg-config         command -v pkg-config
    need libsdl2-dev        has_pc sdl2
    need libopenmpt-dev     has_pc libopenmpt
    need libpulse-dev       has_pc libpulse
}

# Without ffmpeg the capture program writes PNG pictures and a WAV file
# instead of a video.
capture_packages() {
    run_packages
    need libpng-dev         has_pc libpng
    recommend ffmpeg        command -v ffmpeg
}

test_packages() {
    run_packages
    need libpng-dev         has_pc libpng
    need zlib1g-dev         has_pc zlib
    need libjpeg-dev        has_header jpeglib.h
    need libgtest-dev       has_header gtest/gtest.h
    need libgmock-dev       has_header gmock/gmock.h
    need libbenchmark-dev   has_header benchmark/benchmark.h
    need clang              command -v clang++
    need libclang-rt-dev    sh -c 'ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
    need xvfb               command -v Xvfb
    need xdotool            command -v xdotool
    need libx11-dev         has_pc x11
    # A real X server with two monitors, for the primary-monitor test.
    need xserver-xorg-core  command -v Xorg
    need xserver-xorg-video-dummy test -e /usr/lib/xorg/modules/drivers/dummy_drv.so
    need x11-xserver-utils  command -v xrandr
    need pulseaudio         command -v pulseaudio
    # The capture program's video files, and ffprobe to read them back.
    need ffmpeg             command -v ffmpeg
}

# --- web -------------------------------------------------------------------
# Emscripten, the browser and its driver for the tests, and Debian's source
# packages of libopenmpt, zlib and libjpeg, of the versions installed here,
# which tools/web-deps.sh builds for WebAssembly (through the deb-src lines
# added below).
web_packages() {
    need cmake              command -v cmake
    need make               command -v make
    need pkg-config         command -v pkg-config
    need emscripten         command -v emcc
    need nodejs             command -v node
    need python3            command -v python3
    need chromium           command -v chromium
    need chromium-driver    command -v chromedriver
    need dpkg-dev           command -v dpkg-source
    need libopenmpt-dev     has_pc libopenmpt
    need zlib1g-dev         has_pc zlib
    need libjpeg-dev        has_header jpeglib.h
    need googletest         test -d /usr/src/googletest
}

# --- end of web ---

# --- dist ------------------------------------------------------------------
# The package's programs and tools (the icons are drawn by one), CPack's
# helpers dpkg-shlibdeps and dpkg-buildflags, and lintian, which the
# package test runs.
dist_packages() {
    run_packages
    need libpng-dev         has_pc libpng
    need libjpeg-dev        has_header jpeglib.h
    need dpkg-dev           command -v dpkg-shlibdeps
    need lintian            command -v lintian
}
# --- end of dist ---

# --- windows: the Windows build (mingw-w64) and its tests under Wine ---
# The program is built for 32-bit Windows, and its tests run it under
# Debian's wine32 where the kernel runs 32-bit x86 code; elsewhere they run
# a 64-bit build of the same sources under Wine's 64-bit loader
# (tools/wine-arch.sh chooses). The third-party libraries are cross-built
# from Debian's source packages (tools/cross-deps.sh), which apt-get source
# fetches through deb-src lines.
has_deb_src() { grep -rqs -e '^Types:.*deb-src' -e '^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; }
installed() { [ "$(dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }

windows_packages() {
    need cmake                       command -v cmake
    need make                        command -v make
    need g++-mingw-w64-i686-posix    command -v i686-w64-mingw32-g++-posix
    need g++-mingw-w64-x86-64-posix  command -v x86_64-w64-mingw32-g++-posix
    need wine                        command -v wine
    need wine64                      test -x /usr/lib/wine/wine64
    need pulseaudio                  command -v pulseaudio
    need pulseaudio-utils            command -v pactl
    need dpkg-dev                    command -v dpkg-source
    need googletest                  test -e /usr/src/googletest/CMakeLists.txt
    need xvfb                        command -v Xvfb
    need xdotool                     command -v xdotool
    need x11-apps                    command -v xwd
    need x11-utils                   command -v xdpyinfo
    # tools/make_zip.py packs the zip.
    need python3                     command -v python3
}

# wine32 and the 32-bit OpenGL its DirectDraw draws through (Mesa's),
# from the i386 architecture, which is added for them; only where the
# kernel runs 32-bit x86 programs, as a tiny one shows.
windows32_packages() {
    if [ -z "$list" ] && ! sh "$(dirname "$0")/wine-arch.sh" --kernel; then
        echo "install-deps: no wine32 or 32-bit OpenGL: this kernel runs no 32-bit x86 code, so the Windows tests run the 64-bit build" >&2
        return
    fi
    for package in wine32 libgl1 libglx-mesa0 libgl1-mesa-dri; do
        need $package:i386 installed $package:i386
    done
}

# Adds deb-src lines for the archive the deb lines name.
windows_sources() {
    if [ -e /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    fi
}
# --- end of windows ---

case $goal in
    run) run_packages ;;
    capture) capture_packages ;;
    test) test_packages; windows_packages; windows32_packages ;;
    windows) windows_packages; windows32_packages ;;
    web) web_packages ;;
    dist) dist_packages ;;
    *) echo "usage: install-deps.sh [--list] [run|capture|test|windows|web|dist]" >&2; exit 2 ;;
esac
if [ -n "$list" ]; then exit 0; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
update=""
if [ "$goal" != run ] && [ "$goal" != capture ] && [ "$goal" != dist ] && ! has_deb_src; then
    windows_sources
    update=yes
fi
case $missing in
    *:i386*)
        if ! dpkg --print-foreign-architectures | grep -qx i386; then
            $SUDO dpkg --add-architecture i386
            update=yes
        fi
        ;;
esac

if [ -z "$missing$recommended" ] && [ -z "$update" ]; then exit 0; fi

$SUDO apt-get update -qq
if [ -n "$missing" ]; then
    echo "installing:$missing"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
if [ -n "$recommended" ]; then
    echo "installing:$recommended"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $recommended ||
        echo "install-deps.sh: could not install$recommended; going on without" >&2
fi
