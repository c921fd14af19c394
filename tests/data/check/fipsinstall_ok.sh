#!/bin/sh
# Stands in for the OpenSSL program's fipsinstall: writes the module
# configuration named after -out, warns and succeeds.
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-out" ]; then out="$2"; shift; fi
  shift
done
printf '[fips_sect]\nactivate = 1\n' > "${out##*\\}"
echo "WARNING: self-test data written for this machine only" >&2
echo "INSTALL PASSED"
exit 0
