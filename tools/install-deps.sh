#!/bin/sh
# Installs the Debian packages a goal needs, but only those that are
# missing. Run by `make`; safe to run again.
#
#   install-deps.sh run    what building and watching the demo needs
#   install-deps.sh test   everything the tests, benchmarks and tools need (the default)
#   install-deps.sh --list GOAL   the packages of a goal, installed or not
set -eu

list=""
if [ "${1:-}" = "--list" ]; then list=yes; shift; fi
goal=${1:-test}
missing=""
need() { # need PACKAGE TEST...
    pkg=$1; shift
    if [ -n "$list" ]; then echo "$pkg"; return; fi
    if ! "$@" >/dev/null 2>&1; then missing="$missing $pkg"; fi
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
}

case $goal in
    run) run_packages ;;
    test) test_packages ;;
    *) echo "usage: install-deps.sh [--list] [run|test]" >&2; exit 2 ;;
esac
if [ -n "$list" ]; then exit 0; fi

if [ -z "$missing" ]; then exit 0; fi

echo "installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
