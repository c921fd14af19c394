#!/usr/bin/env bash
# ./dev bench: 32,000 characters typed into each box of the wizard's proxy,
# installation-path and registration pages through the UI driver, each on a
# fresh machine (tests/e2e/wizard_typing.py), with the programs of the build
# folder $BUILD.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/../tests/e2e/wizard_typing.py" --build "${BUILD:-$here/../build}" "$@"
