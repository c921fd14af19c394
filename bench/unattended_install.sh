#!/usr/bin/env bash
# ./dev bench: the unattended installation beside the engine alone,
# msiextract and sha256sum, on the sample packages and on a copy with one
# 500 MB cabinet (bench/unattended_install.py), in the build folder $BUILD.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
installer=$(sed -n 's/^WI_INSTALLER_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$installer" ] || installer=$build/bin/installer
if [ ! -x "$installer" ]; then
  echo "unattended_install: no installer program in $build; skipped"
  exit 0
fi
exec /usr/bin/python3 "$here/unattended_install.py" --installer "$installer" \
  --machine-tool "$build/src/winsys/tools/winsys-machine" --helper "$build/tests/e2e/e2e-machine" \
  --packages "$build/product" --pki "$build/pki" "$@"
