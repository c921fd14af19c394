#!/usr/bin/env bash
# Makes the small PE files of the injected-data tests: a PE32 and a PE32+
# program that only return, each unsigned and signed with a throw-away test
# certificate. Run it again to remake them; the outputs are committed.
#   unsigned32.exe  signed32.exe  unsigned64.exe  signed64.exe
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/start.s" <<'ASM'
    .text
    .globl start
start:
    xor %eax, %eax
    ret
ASM

i686-w64-mingw32-as -o "$work/start32.o" "$work/start.s"
i686-w64-mingw32-ld -s --subsystem console -e start -o unsigned32.exe "$work/start32.o"
x86_64-w64-mingw32-as -o "$work/start64.o" "$work/start.s"
x86_64-w64-mingw32-ld -s --subsystem console -e start -o unsigned64.exe "$work/start64.o"

# A self-signed code-signing certificate that lives only for this run.
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Injection Test Signer" \
  -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
for bits in 32 64; do
  osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -h sha256 \
    -in "unsigned$bits.exe" -out "signed$bits.exe" >/dev/null
done
ls -l ./*.exe
