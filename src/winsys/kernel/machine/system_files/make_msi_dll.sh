#!/usr/bin/env bash
# Makes the Windows Installer library images that carry only a version
# resource: msi.dll is the one a new machine gets in its system folder; the
# two in tests/data/pe stand for older Windows Installer releases in tests.
# Run it again to remake them; the outputs are committed.
#   msi.dll                     file version 5.0.20348.1
#   tests/data/pe/msi-3.0.dll   file version 3.0.3790.2180
#   tests/data/pe/msi-3.1.dll   file version 3.1.0.0
set -euo pipefail
cd "$(dirname "$0")"
make=../../../../tools/pe/make_version_dll.sh
"$make" msi.dll 5.0.20348.1 msi.dll "Windows Installer"
"$make" ../../../../tests/data/pe/msi-3.0.dll 3.0.3790.2180 msi.dll "Windows Installer"
"$make" ../../../../tests/data/pe/msi-3.1.dll 3.1.0.0 msi.dll "Windows Installer"
