#!/bin/sh
# Prints the time the sources were last changed, in seconds since 1970:
# the time every file made for download is stamped with, so that the same
# sources make the same bytes (https://reproducible-builds.org/specs/source-date-epoch/).
# SOURCE_DATE_EPOCH when it is set; otherwise the last commit's time;
# outside a git checkout of its own, the time CMakeLists.txt (which names the version)
# was last changed.
#
#   source-date-epoch.sh [SOURCE-FOLDER]
set -eu
root=${1:-$(dirname "$0")/..}
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
elif [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$root" && pwd -P)" ]; then
    git -C "$root" log -1 --format=%ct
else
    stat -c %Y "$root/CMakeLists.txt"
fi
