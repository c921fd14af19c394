#!/usr/bin/env bash
# Makes the build's test certificate authority and the certificates issued
# by it, into the folder given as $1:
#   ca.pem ca.key ca.der              the test root (put into a machine's ROOT store)
#   signer.pem signer.key             code signing, CN = the maker's name ($2)
#   foreign.pem foreign.key           code signing, CN = another company
#   server.pem server.key             TLS server for 127.0.0.1 and localhost
#   untrusted-ca.pem untrusted-ca.key a root no machine trusts
#   untrusted-server.pem/.key         TLS server issued by that root
# Certificates are valid from one day before the build for ten years, so
# tests never meet an edge of their validity.
set -euo pipefail
out=$1
maker=${2:-Vudozud}
mkdir -p "$out"
cd "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

root() { # name cn
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem" 2>/dev/null
}

leaf() { # name issuer cn extensions...
  local name=$1 issuer=$2 cn=$3
  shift 3
  key "$name.key"
  openssl req -new -key "$name.key" -subj "/CN=$cn" -out "$work/$name.csr" 2>/dev/null
  printf '%s\n' "$@" > "$work/$name.ext"
  openssl x509 -req -in "$work/$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" \
    -set_serial "0x$(openssl rand -hex 8)" -days 3650 -sha256 -extfile "$work/$name.ext" \
    -out "$name.pem" 2>/dev/null
}

root ca "Installer Test Root CA"
openssl x509 -in ca.pem -outform DER -out ca.der
leaf signer ca "$maker" "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning"
leaf foreign ca "Other Software Company" "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning"
leaf server ca "127.0.0.1" "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
  "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost"
root untrusted-ca "Untrusted Test Root CA"
leaf untrusted-server untrusted-ca "127.0.0.1" "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" \
  "subjectAltName=IP:127.0.0.1,DNS:localhost"
touch stamp
