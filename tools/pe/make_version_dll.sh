#!/usr/bin/env bash
# Makes a 32-bit DLL that carries only a version resource, for the machine's
# system files and the test fixtures that stand for a library of a given
# version.
#   make_version_dll.sh OUTPUT A.B.C.D ORIGINAL_NAME [DESCRIPTION]
set -euo pipefail
out=$1
IFS=. read -r a b c d <<< "$2"
name=$3
description=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/entry.s" <<'ASM'
    .text
    .globl DllMain
DllMain:
    mov $1, %eax
    ret $12
ASM
i686-w64-mingw32-as -o "$work/entry.o" "$work/entry.s"

{
    echo "1 VERSIONINFO"
    echo "FILEVERSION $a,$b,$c,$d"
    echo "PRODUCTVERSION $a,$b,$c,$d"
    echo "BEGIN"
    echo "  BLOCK \"StringFileInfo\""
    echo "  BEGIN"
    echo "    BLOCK \"040904B0\""
    echo "    BEGIN"
    [ -n "$description" ] && echo "      VALUE \"FileDescription\", \"$description\""
    echo "      VALUE \"FileVersion\", \"$a.$b.$c.$d\""
    echo "      VALUE \"OriginalFilename\", \"$name\""
    echo "    END"
    echo "  END"
    echo "  BLOCK \"VarFileInfo\""
    echo "  BEGIN"
    echo "    VALUE \"Translation\", 0x409, 1200"
    echo "  END"
    echo "END"
} > "$work/version.rc"
# The script has no directives; the host's preprocessor serves.
i686-w64-mingw32-windres --preprocessor=cpp -O coff "$work/version.rc" -o "$work/version.o"
i686-w64-mingw32-ld --dll -e DllMain -s -o "$out" "$work/entry.o" "$work/version.o"
