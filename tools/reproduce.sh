#!/bin/sh
# Makes the downloads again from a clone of the same commit, in another
# folder, later, in another time zone and with another umask, and compares
# them with dist/ byte for byte: the same sources must make the same files.
# Run by `make test-reproducible` after `make dist`.
#
#   reproduce.sh JOBS
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-2}
files="tunnel_*_amd64.deb tunnel-win32.zip tunnel-web.zip"

if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "reproduce: the checkout has changes that are not committed; a clone builds the commit without them" >&2
    exit 1
fi
for pattern in $files; do
    if ! ls "$root"/dist/$pattern >/dev/null 2>&1; then
        echo "reproduce: dist/ has no $pattern (make dist first)" >&2
        exit 1
    fi
done

other=$(mktemp -d "${TMPDIR:-/tmp}/tunnel-reproduce-XXXXXX")
trap 'rm -rf "$other"' EXIT INT TERM
# A folder name of another length, so that any path left in a file moves
# what follows it.
clone=$other/another-checkout-of-tunnel
git clone -q --no-hardlinks "$root" "$clone"
(
    umask 0027
    # Build time and time zone as different from the first build's as can be.
    export TZ=Pacific/Kiritimati
    unset SOURCE_DATE_EPOCH
    make -C "$clone" --no-print-directory dist JOBS="$jobs"
)

status=0
for pattern in $files; do
    for first in "$root"/dist/$pattern; do
        name=$(basename "$first")
        if cmp -s "$first" "$clone/dist/$name"; then
            echo "reproduce: $name is the same, byte for byte ($(sha256sum <"$first" | cut -c1-16)...)"
        else
            echo "reproduce: $name differs from a build of the same commit in $clone" >&2
            cmp "$first" "$clone/dist/$name" >&2 || true
            status=1
        fi
    done
done
exit $status
