#!/usr/bin/env bash
# ./dev bench: the installation through the wizard, driven through the UI
# driver with no pauses, beside the unattended one (--quiet), each on fresh
# machines in one invocation (tests/e2e/wizard_timing.py), in the build
# folder $BUILD.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../build}
installer=$(sed -n 's/^WI_INSTALLER_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$installer" ] || installer=$build/bin/installer
if [ ! -x "$installer" ]; then
  echo "wizard_install: no installer program in $build; skipped"
  exit 0
fi
exec /usr/bin/python3 "$here/../tests/e2e/wizard_timing.py" --installer "$installer" \
  --machine-tool "$build/src/winsys/tools/winsys-machine" --helper "$build/tests/e2e/e2e-machine" \
  --packages "$build/product" --pki "$build/pki" "$@"
