#!/usr/bin/env bash
# Makes the signed-file fixtures of the trust tests into the folder $2 from
# the build's test PKI in $1 and the PE programs of tests/data/pe ($3):
#   <kind>-signed.<ext>    signed by the maker's certificate (signer.pem)
#   <kind>-foreign.<ext>   signed by another company's certificate
#   <kind>-unsigned.<ext>  never signed
#   <kind>-tampered.<ext>  the maker's signed file with one content byte changed
# for the kinds pe32 and pe64 (.exe), msi (.msi, built with wixl) and cab
# (.cab, built with gcab); and pe32-stamped.exe and msi-stamped.msi, signed
# by the maker with an RFC 3161 time stamp of a local authority whose
# certificate the test root issues; pe32-countersigned.exe and
# msi-countersigned.msi, stamped by that authority with the older kind of
# time stamp (a PKCS #9 counter-signature), and
# msi-countersigned-untrusted.msi, stamped so by an authority of a root no
# machine trusts, and pe32-countersigned-tampered.exe, whose counter-
# signature's own signature value has one byte changed.
set -euo pipefail
pki=$(cd "$1" && pwd)
out=$2
pe=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -f "$out"/*.exe "$out"/*.msi "$out"/*.cab "$out"/stamp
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

# The time-stamp authority: a certificate for time stamping from the test
# root, and a server on a free port for the signing runs.
tsa=$work/tsa
mkdir -p "$tsa"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tsa/tsa.key" 2>/dev/null
openssl req -new -key "$tsa/tsa.key" -subj "/CN=Installer Test Time Stamps" -out "$tsa/tsa.csr"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=critical,timeStamping" > "$tsa/tsa.ext"
openssl x509 -req -in "$tsa/tsa.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
  -set_serial "0x$(openssl rand -hex 8)" -days 3650 -sha256 -extfile "$tsa/tsa.ext" \
  -out "$tsa/tsa.pem" 2>/dev/null
printf '%s\n' "[ tsa ]" "default_tsa = tsa_config" "[ tsa_config ]" "serial = ./serial" \
  "signer_digest = sha256" "default_policy = 1.2.3.4.1" "digests = sha256" \
  "accuracy = secs:1" "ess_cert_id_alg = sha256" > "$tsa/ts.cnf"
echo 01 > "$tsa/serial"
python3 "$here/tsa_server.py" "$tsa" "$pki/ca.pem" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -f "$tsa/port" ] && break; sleep 0.1; done
stamp() { # in out
  osslsigncode sign -certs "$pki/signer.pem" -key "$pki/signer.key" -h sha256 \
    -ts "http://127.0.0.1:$(cat "$tsa/port")" -in "$1" -out "$2" >/dev/null
}
stamp "$pe/unsigned32.exe" "$out/pe32-stamped.exe"
stamp "$work/tiny.msi" "$out/msi-stamped.msi"
# The older kind, from the same authority and from one under the untrusted
# root.
cat "$pki/ca.pem" > "$tsa/tsa-chain.pem"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tsa/other.key" 2>/dev/null
openssl req -new -key "$tsa/other.key" -subj "/CN=Untrusted Test Time Stamps" -out "$tsa/other.csr"
openssl x509 -req -in "$tsa/other.csr" -CA "$pki/untrusted-ca.pem" -CAkey "$pki/untrusted-ca.key" \
  -set_serial "0x$(openssl rand -hex 8)" -days 3650 -sha256 -extfile "$tsa/tsa.ext" \
  -out "$tsa/other.pem" 2>/dev/null
cat "$pki/untrusted-ca.pem" > "$tsa/other-chain.pem"
countersign() { # authority in out
  osslsigncode sign -certs "$pki/signer.pem" -key "$pki/signer.key" -h sha256 \
    -t "http://127.0.0.1:$(cat "$tsa/port")/authenticode/$1" -in "$2" -out "$3" >/dev/null
}
countersign tsa "$pe/unsigned32.exe" "$out/pe32-countersigned.exe"
countersign tsa "$work/tiny.msi" "$out/msi-countersigned.msi"
countersign other "$work/tiny.msi" "$out/msi-countersigned-untrusted.msi"
# The counter-signature is the signature's last part: its signature value
# is the last 256-byte octet string after its attribute's identifier.
python3 - "$out/pe32-countersigned.exe" "$out/pe32-countersigned-tampered.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
attribute = data.rfind(bytes.fromhex('06092a864886f70d010906'))
value = data.rfind(bytes.fromhex('04820100'))
if attribute < 0 or value < attribute:
    sys.exit("no counter-signature in " + sys.argv[1])
data[value + 4 + 255] ^= 0x01
open(sys.argv[2], 'wb').write(bytes(data))
PY
touch "$out/stamp"
