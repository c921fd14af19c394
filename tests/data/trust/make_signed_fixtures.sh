#!/usr/bin/env bash
# Makes the signed-file fixtures of the trust tests into the folder $2 from
# the build's test PKI in $1 and the PE programs of tests/data/pe ($3):
#   <kind>-signed.<ext>    signed by the maker's certificate (signer.pem)
#   <kind>-foreign.<ext>   signed by another company's certificate
#   <kind>-unsigned.<ext>  never signed
#   <kind>-tampered.<ext>  the maker's signed file with one content byte changed
# for the kinds pe32 and pe64 (.exe), msi (.msi, built with wixl) and cab
# (.cab, built with gcab).
set -euo pipefail
pki=$1
out=$2
pe=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sign() { # certificate-name in out
  osslsigncode sign -certs "$pki/$1.pem" -key "$pki/$1.key" -h sha256 -in "$2" -out "$3" >/dev/null
}

# Changes the first occurrence of the marker's last byte in the file.
tamper() { # file marker
  python3 - "$1" "$2" <<'PY'
import sys
path, marker = sys.argv[1], sys.argv[2].encode()
data = bytearray(open(path, 'rb').read())
at = data.find(marker)
if at < 0:
    sys.exit("marker not found in " + path)
data[at + len(marker) - 1] ^= 0x01
open(path, 'wb').write(bytes(data))
PY
}

family() { # kind ext unsigned-file marker
  local kind=$1 ext=$2 file=$3 marker=$4
  cp "$file" "$out/$kind-unsigned.$ext"
  sign signer "$file" "$out/$kind-signed.$ext"
  sign foreign "$file" "$out/$kind-foreign.$ext"
  cp "$out/$kind-signed.$ext" "$out/$kind-tampered.$ext"
  tamper "$out/$kind-tampered.$ext" "$marker"
}

family pe32 exe "$pe/unsigned32.exe" "This program"
family pe64 exe "$pe/unsigned64.exe" "This program"

printf 'the payload of the tiny trust package\n' > "$work/payload.txt"
(cd "$work" && wixl -o tiny.msi "$here/tiny.wxs" >/dev/null)
family msi msi "$work/tiny.msi" "Tiny Trust Package"

(cd "$work" && gcab -c tiny.cab payload.txt)
family cab cab "$work/tiny.cab" "payload of the tiny"
touch "$out/stamp"
