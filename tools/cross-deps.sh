#!/bin/sh
# Cross-builds the third-party libraries of the Windows build for HOST
# (i686-w64-mingw32 or x86_64-w64-mingw32), as static libraries, from
# Debian's source packages of the versions installed natively (so that,
# for instance, libopenmpt mixes the same bytes on both). Each goes into a
# cache outside the clone, one folder per package, version and host:
#
#   ${XDG_CACHE_HOME:-~/.cache}/tunnel/PACKAGE-VERSION-HOST
#
# and is built only when that folder is missing. The program needs
# libopenmpt; with --tests also GoogleTest and the reference decoders the
# tests compare against (zlib, libpng, libjpeg-turbo). Writes a CMake
# initial-cache file (for `cmake -C`) that points the build at the folders.
#
#   cross-deps.sh HOST OUTPUT.cmake [--tests]
set -eu

host=$1
output=$2
tests=${3:-}
cc=$host-gcc-posix
cxx=$host-g++-posix
case $host in
    # As the project itself is built: SSE2 arithmetic, not the x87's.
    i686-*) flags="-O2 -msse2 -mfpmath=sse" processor=x86 ;;
    *) flags="-O2" processor=AMD64 ;;
esac
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tunnel
jobs=2
mkdir -p "$cache"

log() { echo "cross-deps: $*" >&2; }

# The source package and version behind an installed native package.
source_of() {
    dpkg-query -W -f '${source:Package} ${source:Version}\n' "$1:amd64" 2>/dev/null ||
        dpkg-query -W -f '${source:Package} ${source:Version}\n' "$1"
}

# Unpacks Debian's source package PACKAGE of VERSION into the current folder.
# The security archive's mirror may not serve its sources; then the newest
# revision of the same upstream release that the archive does serve.
fetch_source() {
    package=$1 version=$2
    if apt-get source -qq "$package=$version" >/dev/null 2>&1; then
        return
    fi
    upstream=${version%-*}
    for other in $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -ru); do
        case $other in "$upstream"-*) ;; *) continue ;; esac
        [ "$other" = "$version" ] && continue
        if apt-get source -qq "$package=$other" >/dev/null 2>&1; then
            log "$package $version: source not served, built from $other"
            return
        fi
    done
    log "cannot fetch the source of $package $version (is there a deb-src line? tools/install-deps.sh adds one)"
    exit 1
}

# build NATIVE-PACKAGE FUNCTION: unless the cache has the result, runs
# FUNCTION SOURCE-FOLDER INSTALL-FOLDER PREFIX in a scratch folder, where
# INSTALL-FOLDER becomes PREFIX once complete. Prints the prefix.
build() {
    set -- $(source_of "$1") "$2"
    package=$1 version=$2 recipe=$3
    prefix="$cache/$package-$(echo "$version" | tr ':' '_')-$host"
    if [ ! -d "$prefix" ]; then
        log "building $package $version for $host"
        rm -rf "$prefix.partial"
        scratch=$(mktemp -d)
        (
            cd "$scratch"
            fetch_source "$package" "$version"
            folder=$(find . -mindepth 1 -maxdepth 1 -type d | head -n 1)
            $recipe "$scratch/$folder" "$prefix.partial" "$prefix"
        ) >"$scratch.log" 2>&1 || { tail -n 30 "$scratch.log" >&2; rm -rf "$scratch"; log "building $package failed"; exit 1; }
        grep '^cross-deps:' "$scratch.log" >&2 || true
        mv "$prefix.partial" "$prefix"
        rm -rf "$scratch" "$scratch.log"
    fi
    echo "$prefix"
}

cmake_cross() { # SOURCE BUILD PREFIX ARGS...
    src=$1 bin=$2 prefix=$3; shift 3
    cmake -S "$src" -B "$bin" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=$processor \
        -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx -DCMAKE_RC_COMPILER=$host-windres \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

# Debian's zlib source has no Windows makefile; the library is these files.
zlib_recipe() {
    cd "$1"
    for name in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
        trees uncompr zutil; do
        $cc $flags -c $name.c
    done
    mkdir -p "$2/include" "$2/lib"
    $host-ar rcs "$2/lib/libz.a" *.o
    cp zlib.h zconf.h "$2/include/"
}

libpng_recipe() {
    cd "$1"
    ./configure --host=$host --disable-shared --enable-static --prefix="$3" CC=$cc CFLAGS="$flags" \
        CPPFLAGS="-I$zlib/include" LDFLAGS="-L$zlib/lib"
    make -j $jobs
    make install prefix="$2"
}

libjpeg_recipe() {
    cmake_cross "$1" "$1/build" "$2" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
    cmake --build "$1/build" -j $jobs --target jpeg-static
    mkdir -p "$2/include" "$2/lib"
    cp "$1/jpeglib.h" "$1/jmorecfg.h" "$1/jerror.h" "$1/build/jconfig.h" "$2/include/"
    cp "$1/build/libjpeg.a" "$2/lib/"
}

libopenmpt_recipe() {
    cd "$1"
    ./configure --host=$host --disable-shared --enable-static --prefix="$3" CC=$cc CXX=$cxx \
        CFLAGS="$flags" CXXFLAGS="$flags" \
        --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
        --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
        --without-pulseaudio --without-portaudio --without-portaudiocpp --without-sdl2 \
        --without-sndfile --without-flac
    make -j $jobs
    make install prefix="$2"
}

# GoogleTest's source comes with Debian's googletest package.
googletest_build() {
    version=$(dpkg-query -W -f '${Version}' googletest)
    prefix="$cache/googletest-$version-$host"
    if [ ! -d "$prefix" ]; then
        log "building googletest $version for $host"
        rm -rf "$prefix.partial"
        scratch=$(mktemp -d)
        (
            cmake_cross /usr/src/googletest "$scratch" "$prefix.partial" -DBUILD_GMOCK=ON
            cmake --build "$scratch" -j $jobs
            cmake --install "$scratch"
        ) >"$scratch.log" 2>&1 || { tail -n 30 "$scratch.log" >&2; rm -rf "$scratch"; log "building googletest failed"; exit 1; }
        mv "$prefix.partial" "$prefix"
        rm -rf "$scratch" "$scratch.log"
    fi
    echo "$prefix"
}

libopenmpt=$(build libopenmpt-dev libopenmpt_recipe)
prefixes=$libopenmpt
if [ "$tests" = --tests ]; then
    zlib=$(build zlib1g-dev zlib_recipe)
    libpng=$(build libpng-dev libpng_recipe)
    libjpeg=$(build libjpeg62-turbo-dev libjpeg_recipe)
    googletest=$(googletest_build)
    prefixes="$prefixes;$zlib;$libpng;$libjpeg;$googletest"
fi

# Forced, so that a build folder configured before with other libraries
# (`make windows` has no test libraries) follows.
cat >"$output" <<EOF
# Written by tools/cross-deps.sh: the cross-built libraries of the Windows build.
set(TUNNEL_CROSS_PREFIXES "$prefixes" CACHE STRING "" FORCE)
set(TUNNEL_WINDOWS_ARCH "${host%%-*}" CACHE STRING "" FORCE)
EOF
