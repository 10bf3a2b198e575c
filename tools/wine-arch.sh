#!/bin/sh
# Chooses the Windows build that `make test-windows` tests, prints it (i686
# or x86_64) and says why in one line on standard error. The 32-bit build
# is the program that ships; it is tested wherever a tiny 32-bit Windows
# program runs under Wine here, which takes a kernel that runs 32-bit x86
# code (IA-32 emulation on) and Debian's wine32. Elsewhere the 64-bit build
# of the same sources runs under Wine's 64-bit loader.
#
#   wine-arch.sh [ARCH]     ARCH, when given, is the choice
#   wine-arch.sh --kernel   exit status 0 when the kernel runs 32-bit x86 programs
set -eu

say() { echo "make test-windows: $*" >&2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tunnel-arch-XXXXXX")
cleanup() {
    if [ -d "$scratch/prefix" ]; then WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

# A 32-bit x86 Linux program of 96 bytes that exits with code 42: the ELF
# header, one program header that maps the whole file at 0x08048000, and
# at 0x08048054 the code: mov eax, 1 (exit); mov ebx, 42; int 0x80.
# Written byte by byte, it needs no toolchain.
kernel_runs_i386() {
    {
        printf '\177ELF\1\1\1\0\0\0\0\0\0\0\0\0'          # 32-bit, little-endian, ELF version 1
        printf '\2\0\3\0\1\0\0\0'                         # an executable for the i386, version 1
        printf '\124\200\4\10\64\0\0\0\0\0\0\0'           # entry 0x08048054, program header at 52, no sections
        printf '\0\0\0\0\64\0\40\0\1\0\0\0\0\0\0\0'       # no flags, this header's 52 bytes, one program header of 32
        printf '\1\0\0\0\0\0\0\0\0\200\4\10\0\200\4\10'   # loaded: from offset 0, to 0x08048000
        printf '\140\0\0\0\140\0\0\0\5\0\0\0\0\20\0\0'    # 96 bytes of file and memory, readable and executable
        printf '\270\1\0\0\0\273\52\0\0\0\315\200'        # the code
    } >"$scratch/i386"
    chmod +x "$scratch/i386"
    status=0
    "$scratch/i386" >/dev/null 2>&1 || status=$?
    [ "$status" -eq 42 ]
}

if [ "${1:-}" = --kernel ]; then
    kernel_runs_i386
    exit
fi

case ${1:-} in
    i686 | x86_64)
        say "testing the $1 build, as WINDOWS_TEST_ARCH asks"
        echo "$1"
        exit 0
        ;;
    "") ;;
    *) echo "wine-arch.sh: no Windows build named $1 (i686 or x86_64)" >&2; exit 2 ;;
esac

fall_back() {
    say "testing the 64-bit build (x86_64) of the same sources: $*"
    echo x86_64
    exit 0
}

kernel_runs_i386 || fall_back "this kernel runs no 32-bit x86 code (IA-32 emulation is off)"
[ -x /usr/lib/wine/wine ] || fall_back "wine32 is not installed (tools/install-deps.sh windows installs it)"

# A 32-bit Windows console program that exits with code 42, run by Wine in
# a prefix of its own.
printf 'int main(void) { return 42; }\n' >"$scratch/probe.c"
i686-w64-mingw32-gcc-posix -s -o "$scratch/probe.exe" "$scratch/probe.c" ||
    fall_back "the 32-bit Windows compiler made no program"
status=0
WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 300 wine "$scratch/probe.exe" >"$scratch/wine.log" 2>&1 || status=$?
[ "$status" -eq 42 ] ||
    fall_back "a 32-bit Windows program does not run under wine32 here (exit code $status; $(head -n 1 "$scratch/wine.log"))"

say "testing the 32-bit build (i686), the program that ships: 32-bit Windows programs run here under wine32"
echo i686
