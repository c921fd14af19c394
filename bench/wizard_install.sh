#!/usr/bin/env bash
# ./dev bench: the installation through the wizard, driven through the UI
# driver with no pauses, beside the unattended one (--quiet), each on fresh
# machines in one invocation (tests/e2e/wizard_timing.py), with the programs
# of the build folder $BUILD.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/../tests/e2e/wizard_timing.py" --build "${BUILD:-$here/../build}" "$@"
