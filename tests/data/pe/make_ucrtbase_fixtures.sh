#!/usr/bin/env bash
# Makes the universal C runtime fixtures of the runtime-redistributable
# inspector: 32-bit DLLs that only carry a version resource. Run it again to
# remake them; the outputs are committed.
#   ucrtbase.dll      file version 10.0.19041.789
#   ucrtbase-old.dll  file version 10.0.10137.0 (before Windows 10 RTM)
#   ucrtbase-rtm.dll  file version 10.0.10240.16384 (Windows 10 RTM)
set -euo pipefail
cd "$(dirname "$0")"
make=../../../tools/pe/make_version_dll.sh
"$make" ucrtbase.dll 10.0.19041.789 ucrtbase.dll
"$make" ucrtbase-old.dll 10.0.10137.0 ucrtbase.dll
"$make" ucrtbase-rtm.dll 10.0.10240.16384 ucrtbase.dll
