#!/usr/bin/env bash
# Makes the Windows Installer library images that carry only a version
# resource: msi.dll is the one a new machine gets in its system folder; the
# two in tests/data/pe stand for older Windows Installer releases in tests.
# Run it again to remake them; the outputs are committed.
#   msi.dll                     file version 5.0.20348.1
#   tests/data/pe/msi-3.0.dll   file version 3.0.3790.2180
#   tests/data/pe/msi-3.1.dll   file version 3.1.0.0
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

image() {  # output a b c d
    cat > "$work/version.rc" <<RC
1 VERSIONINFO
FILEVERSION $2,$3,$4,$5
PRODUCTVERSION $2,$3,$4,$5
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "FileDescription", "Windows Installer"
      VALUE "FileVersion", "$2.$3.$4.$5"
      VALUE "OriginalFilename", "msi.dll"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
    i686-w64-mingw32-windres --preprocessor=cpp -O coff "$work/version.rc" -o "$work/version.o"
    i686-w64-mingw32-ld --dll -e DllMain -s -o "$1" "$work/entry.o" "$work/version.o"
}

image msi.dll 5 0 20348 1
image ../../../../tests/data/pe/msi-3.0.dll 3 0 3790 2180
image ../../../../tests/data/pe/msi-3.1.dll 3 1 0 0
