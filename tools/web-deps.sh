#!/bin/sh
# Builds the libraries the WebAssembly build links against with Emscripten:
# libopenmpt (the module player), zlib and libjpeg (the reference decoders
# the tests compare with) and GoogleTest. Each is built from Debian's source
# of the very version installed natively, so that the browser plays and
# decodes exactly as the desktop does, into a cache outside the clone:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/tunnel/PACKAGE-VERSION-wasm32-emscripten
#
# A folder that is complete (it holds the file "built") is used as it is.
# Prints the folders, separated by semicolons, for CMAKE_PREFIX_PATH.
# Needs what `install-deps.sh web` installs, the deb-src lines included.
set -eu

cache=${XDG_CACHE_HOME:-$HOME/.cache}/tunnel
jobs=${JOBS:-2}
# Emscripten's own tools and the programs configure scripts try out run on
# node; this node is not Debian's, and fetches .wasm files its own way.
export NODE_PATH=/usr/share/nodejs
export NODE_OPTIONS=--no-experimental-fetch
prefixes=""

# The installed version of the Debian source package behind a binary package.
source_version() {
    dpkg-query -W -f='${source:Version}' "$1"
}

# prefix_of SOURCE VERSION: where the build of that version goes (no epoch).
prefix_of() {
    echo "$cache/$1-${2#*:}-wasm32-emscripten"
}

# fetch SOURCE VERSION: unpacks Debian's source, patches applied, into the
# current folder and enters it. Where the security archive's mirror does not
# serve the sources of an update, the newest revision of the same upstream
# release that is served stands in, and the build's log says which.
fetch() {
    if ! apt-get source -qq "$1=$2" >/dev/null 2>&1; then
        fetched=""
        for other in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -ru); do
            case $other in "${2%-*}"-*) ;; *) continue ;; esac
            [ "$other" = "$2" ] && continue
            if apt-get source -qq "$1=$other" >/dev/null 2>&1; then
                fetched=$other
                break
            fi
        done
        if [ -z "$fetched" ]; then
            echo "web-deps: cannot fetch the source of $1 $2 (is a deb-src line there? run tools/install-deps.sh web)"
            exit 1
        fi
        echo "web-deps: the source of $1 $2 is not served; built from $fetched"
    fi
    for d in ./*/; do cd "$d" && return 0; done
    echo "web-deps: the source of $1 $2 unpacked into nothing"
    exit 1
}

# build SOURCE VERSION STEPS: runs STEPS (a function, given the prefix) in a
# fresh temporary folder unless the cache has this version already.
build() {
    prefix=$(prefix_of "$1" "$2")
    prefixes="$prefixes${prefixes:+;}$prefix"
    if [ -e "$prefix/built" ]; then return 0; fi
    echo "web-deps: building $1 $2 for wasm32-emscripten into $prefix" >&2
    work="$cache/building-$1-wasm32-emscripten"
    rm -rf "$prefix" "$work"
    mkdir -p "$prefix" "$work"
    set +e
    (set -e; cd "$work"; "$3" "$1" "$2" "$prefix") >"$work.log" 2>&1
    status=$?
    set -e
    if [ $status -ne 0 ]; then
        tail -n 40 "$work.log" >&2
        echo "web-deps: building $1 $2 failed (log: $work.log)" >&2
        exit 1
    fi
    grep '^web-deps:' "$work.log" >&2 || true
    rm -rf "$work" "$work.log"
    touch "$prefix/built"
}

steps_libopenmpt() {
    fetch "$1" "$2"
    # Only the library: no player, no codecs for compressed samples (the
    # demo plays a plain four-channel module), no shared object, and no
    # debugging information, which only slows the build.
    CFLAGS=-O2 CXXFLAGS=-O2 emconfigure ./configure --prefix="$3" --disable-shared --enable-static \
        --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
        --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
        --without-pulseaudio --without-portaudio --without-portaudiocpp --without-sndfile --without-flac
    emmake make -j "$jobs"
    emmake make install
}

steps_zlib() {
    fetch "$1" "$2"
    CHOST=wasm32 emconfigure ./configure --prefix="$3" --static
    emmake make -j "$jobs" libz.a
    emmake make install
}

steps_libjpeg_turbo() {
    fetch "$1" "$2"
    # CMake cannot measure types in a WebAssembly object: wasm32's sizes given.
    emcmake cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
        -DHAVE_SIZE_T=TRUE -DSIZE_T=4 -DHAVE_UNSIGNED_LONG=TRUE -DUNSIGNED_LONG=4
    # The library alone, without the command-line programs.
    cmake --build build -j "$jobs" --target jpeg-static
    mkdir -p "$3/include" "$3/lib"
    cp jpeglib.h jmorecfg.h jerror.h build/jconfig.h "$3/include/"
    cp build/libjpeg.a "$3/lib/"
}

# GoogleTest's source comes with Debian's googletest package itself.
steps_googletest() {
    emcmake cmake -S /usr/src/googletest -B build -DCMAKE_INSTALL_PREFIX="$3" -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j "$jobs"
    cmake --install build
}

build libopenmpt "$(source_version libopenmpt-dev)" steps_libopenmpt
build zlib "$(source_version zlib1g-dev)" steps_zlib
build libjpeg-turbo "$(source_version libjpeg62-turbo-dev)" steps_libjpeg_turbo
build googletest "$(source_version googletest)" steps_googletest
echo "$prefixes"
