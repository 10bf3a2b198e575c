#!/bin/sh
# Runs the Windows build's tests (ctest) under Wine, in a Wine prefix of
# their own made for this run and removed after it.
#
#   wine-test.sh BUILD-FOLDER JOBS
set -eu
build=$1
jobs=${2:-2}

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/tunnel-wine-XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT INT TERM

# A prefix is made on Wine's first start; made here once, not by every test.
wineboot --init
wineserver --wait
ctest --test-dir "$build" --output-on-failure -j "$jobs"
