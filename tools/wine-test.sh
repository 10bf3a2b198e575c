#!/bin/sh
# Runs the Windows build's tests (ctest) under Wine, in a Wine prefix of
# their own made for this run and removed after it. One at a time: two Wine
# programs started at the same moment in one prefix may each start its
# server, and the loser's connection is reset ("wine client error:
# recvmsg"). The tests that run tunnel.exe make prefixes of their own.
#
#   wine-test.sh BUILD-FOLDER
set -eu
build=$1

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
ctest --test-dir "$build" --output-on-failure
