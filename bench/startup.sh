#!/usr/bin/env bash
# ./dev bench: what linking costs a program at start (bench/startup.py), in
# the build folder $BUILD.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/startup.py" --build "${BUILD:-$here/../build}" "$@"
