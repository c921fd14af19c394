#!/bin/sh
# Builds one signed sample package from its .wxs source:
#   build_package.sh WXS ARCH FILES_DIR PKI_DIR OUT_DIR WORK_DIR VERSION [older]
# VERSION is the package's ProductVersion; "older" builds the older version
# of the product from the same source (its own ProductCode).
# wixl compiles the tables with every file in one embedded cabinet; the
# files are then laid out over three media: sequences 1-2 in the embedded
# cabinet "#<stem>.cab", 3-4 in the external "<stem>_shared.cab", the rest
# in the external "<stem>_rest.cab". The Media table is rewritten with
# msibuild, wixl's cabinet stream dropped, and the package and its external
# cabinets are signed with the test PKI's code-signing certificate.
set -eu
wxs=$1 arch=$2 files=$3 pki=$4 out=$5 work=$6 version=$7 older=${8:-}
stem=$(basename "$wxs" .wxs)
defines="-D FilesDir=files -D ProductVersion=$version"
tmp=$work/$stem
if [ "$older" = older ]; then
    defines="$defines -D Older=1"
    tmp=$work/$stem-older
fi
mkdir -p "$out" "$work"
rm -rf "$tmp"
mkdir -p "$tmp"

wixl_arch=$arch
[ "$arch" = arm64 ] && wixl_arch=x64
# wixl takes file sources relative to the folder it runs in.
cp "$wxs" "$tmp/$stem.wxs"
ln -s "$files" "$tmp/files"
(cd "$tmp" && wixl -a "$wixl_arch" $defines -o "$stem.msi" "$stem.wxs")
if [ "$arch" = arm64 ]; then
    # wixl knows no arm64 template; the summary information gets it here.
    msibuild "$tmp/$stem.msi" -s "Vudozud Harvil" "Vudozud" "Arm64;1033"
fi

# File keys by sequence number.
msiinfo export "$tmp/$stem.msi" File | tr -d '\r' | awk -F'\t' 'NR > 3 { print $8 "\t" $1 }' | sort -n > "$tmp/sequences"
last=$(tail -n 1 "$tmp/sequences" | cut -f1)
pick() { awk -F'\t' -v lo="$1" -v hi="$2" -v dir="$files" '$1 >= lo && $1 <= hi { print dir "/" $2 }' "$tmp/sequences"; }
gcab -c -n "$tmp/$stem.cab" $(pick 1 2)
gcab -c -n "$tmp/${stem}_shared.cab" $(pick 3 4)
gcab -c -n "$tmp/${stem}_rest.cab" $(pick 5 "$last")

msibuild "$tmp/$stem.msi" \
    -q "DELETE FROM Media" \
    -q "INSERT INTO Media (DiskId, LastSequence, Cabinet) VALUES (1, 2, '#$stem.cab')" \
    -q "INSERT INTO Media (DiskId, LastSequence, Cabinet) VALUES (2, 4, '${stem}_shared.cab')" \
    -q "INSERT INTO Media (DiskId, LastSequence, Cabinet) VALUES (3, $last, '${stem}_rest.cab')" \
    -q "DELETE FROM _Streams WHERE Name = 'cab1.cab'" \
    -a "$stem.cab" "$tmp/$stem.cab"

sign() {
    rm -f "$2"
    osslsigncode sign -certs "$pki/signer.pem" -key "$pki/signer.key" -h sha256 \
        -n "Vudozud Harvil" -in "$1" -out "$2" > /dev/null
}
sign "$tmp/${stem}_shared.cab" "$out/${stem}_shared.cab"
sign "$tmp/${stem}_rest.cab" "$out/${stem}_rest.cab"
sign "$tmp/$stem.msi" "$out/$stem.msi"
