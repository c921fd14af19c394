#!/usr/bin/env python3
"""The module links check on small trees: what it finds missing, what it
finds named in vain, and what it leaves alone."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "module_deps_check.py")


def tree(files):
    root = tempfile.mkdtemp()
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


def run(root):
    p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return p.returncode, p.stderr


BASE = {
    "src/core/CMakeLists.txt": "wi_module(core LIBS ZLIB::ZLIB)\n",
    "src/core/include/core/text.h": "#pragma once\n",
    "src/logging/CMakeLists.txt": "wi_module(logging DEPS core)\n",
    "src/logging/include/logging/log.h": '#include "core/text.h"\n',
}


class ModuleDepsCheck(unittest.TestCase):
    def test_exact_links_pass(self):
        files = dict(BASE)
        files["src/app/CMakeLists.txt"] = "# DEPS here: a comment\nwi_module(app DEPS logging\n  core LIBS x)\n"
        files["src/app/a.cpp"] = '#include "logging/log.h"\n#include <core/text.h>\n'
        code, err = run(tree(files))
        self.assertEqual(code, 0, err)

    def test_a_module_included_but_not_named_fails(self):
        files = dict(BASE)
        files["src/app/CMakeLists.txt"] = "wi_module(app DEPS logging)\n"
        files["src/app/deep/a.cpp"] = '#include "logging/log.h"\n  #  include "core/text.h"\n'
        code, err = run(tree(files))
        self.assertEqual(code, 1)
        self.assertIn("src/app: includes headers of core (src/app/deep/a.cpp)", err)

    def test_a_module_named_but_not_included_fails(self):
        files = dict(BASE)
        files["src/app/CMakeLists.txt"] = "wi_module(app DEPS logging core)\n"
        files["src/app/a.cpp"] = '#include "logging/log.h"\n'
        code, err = run(tree(files))
        self.assertEqual(code, 1)
        self.assertIn("src/app: DEPS name core, whose headers it does not include", err)

    def test_the_stand_in_is_a_module_to_the_others(self):
        files = dict(BASE)
        files["src/winsys/include/winsys/file.h"] = "#pragma once\n"
        files["src/app/CMakeLists.txt"] = "wi_module(app DEPS core)\n"
        files["src/app/a.cpp"] = '#include "core/text.h"\n#include "winsys/file.h"\n'
        code, err = run(tree(files))
        self.assertEqual(code, 1)
        self.assertIn("src/app: includes headers of winsys (src/app/a.cpp)", err)
        files["src/app/CMakeLists.txt"] = "wi_module(app DEPS core winsys)\n"
        code, err = run(tree(files))
        self.assertEqual(code, 0, err)

    def test_a_stand_in_library_names_the_libraries_whose_areas_it_includes(self):
        files = dict(BASE)
        files["src/winsys/kernel/CMakeLists.txt"] = "winsys_library(kernel DELAY_LIBS x)\n"
        files["src/winsys/kernel/file/file.h"] = "#pragma once\n"
        files["src/winsys/crypto/CMakeLists.txt"] = "winsys_library(crypto DEPS kernel)\n"
        files["src/winsys/crypto/cert/cert.cpp"] = '#include "winsys/file.h"\n'
        files["src/winsys/user/CMakeLists.txt"] = "winsys_library(user LIBS y)\n"
        files["src/winsys/user/gdi/gdi.cpp"] = '#include "file/file.h"\n#include "gdi/own.h"\n'
        files["src/winsys/user/gdi/gdi/own.h"] = "#pragma once\n"
        files["src/winsys/shell/CMakeLists.txt"] = "winsys_library(shell DEPS crypto DELAYED kernel)\n"
        files["src/winsys/shell/com/com.cpp"] = '#include "file/file.h"\n#include "cert/x.h"\n'
        code, err = run(tree(files))
        self.assertEqual(code, 1)
        # user includes kernel's area without naming it; shell names both
        # (one delayed); crypto's link for the shared headers is no fault.
        self.assertIn("src/winsys/user: includes headers of the kernel library "
                      "(src/winsys/user/gdi/gdi.cpp)", err)
        self.assertNotIn("src/winsys/shell", err)
        self.assertNotIn("src/winsys/crypto", err)
        self.assertNotIn("gdi library", err)

    def test_tools_main_and_own_folders_are_not_the_modules_code(self):
        files = dict(BASE)
        files["src/app/CMakeLists.txt"] = "wi_module(app DEPS core)\n"
        files["src/app/a.cpp"] = '#include "core/text.h"\n#include "logging/own.h"\n'
        files["src/app/logging/own.h"] = "#pragma once\n"  # the module's own folder
        files["src/app/tools/t.cpp"] = '#include "logging/log.h"\n'
        files["src/app/main/m.cpp"] = '#include "logging/log.h"\n'
        code, err = run(tree(files))
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    unittest.main()
