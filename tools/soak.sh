#!/bin/sh
# The long run: the demo under SDL's dummy video and audio drivers, with a
# song that loops without ever reaching order 10 so the demo never ends by
# itself, for MINUTES minutes. Its resident memory (VmRSS) is sampled every
# minute and printed as a curve. Fails when the demo stops early or when
# any sample after the first minute stands more than TOLERANCE_KB above the
# first minute's: by then everything the set-up allocates has been touched,
# and the allowance is page-sized noise from libc, SDL and the mixer, while
# a leak of even ten bytes a frame at 60 frames a second outgrows it within
# the half hour.
#
#   tools/soak.sh BUILD_FOLDER [MINUTES]
set -eu

build=$(cd "$1" && pwd)
minutes=${2:-30}
tolerance_kb=1024
source=$(cd "$(dirname "$0")/.." && pwd)

folder=$(mktemp -d)
pid=
finish() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$folder"
}
trap finish EXIT
trap "exit 130" INT TERM

"$build/tools/make_song" --loop-test "$folder/TRALLOX.MOD"
cp "$source/data/logo.png" "$folder/logo.png"
cd "$folder"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$build/tunnel" > "$folder/output" 2>&1 &
pid=$!

rss_kb() {
    awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null
}

echo "minute  VmRSS (kB)"
first=
highest=0
minute=1
while [ "$minute" -le "$minutes" ]; do
    sleep 60
    rss=$(rss_kb)
    if [ -z "$rss" ]; then
        echo "soak: the demo stopped in minute $minute:" >&2
        cat "$folder/output" >&2
        exit 1
    fi
    printf '%6d  %d\n' "$minute" "$rss"
    if [ -z "$first" ]; then
        first=$rss
    elif [ "$rss" -gt "$highest" ]; then
        highest=$rss
    fi
    minute=$((minute + 1))
done

growth=0
if [ "$highest" -gt "$first" ]; then
    growth=$((highest - first))
fi
echo "growth after the first minute: $growth kB (allowed $tolerance_kb kB)"
[ "$growth" -le "$tolerance_kb" ]
