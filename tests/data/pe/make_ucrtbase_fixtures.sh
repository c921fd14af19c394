#!/usr/bin/env bash
# Makes the universal C runtime fixtures of the runtime-redistributable
# inspector: 32-bit DLLs that only carry a version resource. Run it again to
# remake them; the outputs are committed.
#   ucrtbase.dll      file version 10.0.19041.789
#   ucrtbase-old.dll  file version 10.0.10137.0 (before Windows 10 RTM)
#   ucrtbase-rtm.dll  file version 10.0.10240.16384 (Windows 10 RTM)
set -euo pipefail
cd "$(dirname "$0")"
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

fixture() {  # output a b c d
    cat > "$work/version.rc" <<RC
1 VERSIONINFO
FILEVERSION $2,$3,$4,$5
PRODUCTVERSION $2,$3,$4,$5
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileVersion", "$2.$3.$4.$5"
      VALUE "OriginalFilename", "ucrtbase.dll"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
    # The script has no directives; the host's preprocessor serves.
    i686-w64-mingw32-windres --preprocessor=cpp -O coff "$work/version.rc" -o "$work/version.o"
    i686-w64-mingw32-ld --dll -e DllMain -s -o "$1" "$work/entry.o" "$work/version.o"
}

fixture ucrtbase.dll 10 0 19041 789
fixture ucrtbase-old.dll 10 0 10137 0
fixture ucrtbase-rtm.dll 10 0 10240 16384
