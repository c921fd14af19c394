#!/usr/bin/python3
"""The programs given link none of the libraries that the stand-in maps only
at first use (cairo, pango, harfbuzz, fontconfig, X11/xcb, glib/gio, ICU,
libmsi, libgsf, gcab), nor the stand-in's window and installer libraries:
`ldd` lists what a program maps at start.

  linked_libraries_test.py PROGRAM...
"""

import subprocess
import sys

HEAVY = ("libcairo", "libpango", "libharfbuzz", "libfontconfig", "libfreetype", "libX11",
         "libxcb", "libglib", "libgio", "libgobject", "libicu", "libmsi.so", "libgsf",
         "libgcab", "libxml2", "libwinsys-user.so", "libwinsys-msi.so")


def main():
    failed = False
    for program in sys.argv[1:]:
        listing = subprocess.run(["ldd", program], stdout=subprocess.PIPE, text=True,
                                 check=True).stdout
        names = [line.split()[0] for line in listing.splitlines() if line.strip()]
        heavy = sorted(n for n in names if n.startswith(HEAVY))
        if heavy:
            print("%s links %s" % (program, ", ".join(heavy)))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
