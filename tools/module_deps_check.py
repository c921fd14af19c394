#!/usr/bin/env python3
"""Fails when a module's DEPS (its wi_module call in src/NAME/CMakeLists.txt)
does not name exactly the modules whose headers its sources include.

A module's headers are included as "NAME/..." (src/NAME/include/NAME/...);
the sources of a module are those wi_module compiles (every source below
src/NAME but tools/ and main/) and its headers. A module that includes
another's header and does not name it compiles only while some other
module links the two publicly; a module named but not included is a link
the code does not need. The stand-in (src/winsys) is a module to the others
(its headers are "winsys/...").

The stand-in's own libraries (winsys_library(NAME DEPS ... DELAYED ...) in
src/winsys/NAME/CMakeLists.txt) are checked the same way in one direction:
a library that includes a header of another library's area folders
("AREA/..." for src/winsys/OTHER/AREA/) names that library. A library may
also link one below it for the shared "winsys/..." headers, which belong to
no one library, so a named library that no area header shows is not a
fault.

usage: module_deps_check.py [ROOT]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
CALL = re.compile(r'\bwi_module\(\s*(\w+)(.*?)\)', re.S)
KEYWORDS = {"DEPS", "LIBS", "SHARED"}
LIBRARY = re.compile(r'\bwinsys_library\(\s*(\w+)(.*?)\)', re.S)
LIBRARY_KEYWORDS = {"DEPS", "DELAYED", "LIBS", "DELAY_LIBS"}


def declared_modules(root):
    """{module: set of DEPS} from the wi_module calls under src/."""
    modules = {}
    src = os.path.join(root, "src")
    for name in sorted(os.listdir(src)):
        cmake = os.path.join(src, name, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        with open(cmake) as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for m in CALL.finditer(text):
            words = m.group(2).split()
            deps, section = set(), None
            for w in words:
                if w in KEYWORDS:
                    section = w
                elif section == "DEPS":
                    deps.add(w)
            modules[m.group(1)] = deps
    return modules


def stand_in_libraries(root):
    """{library: set of DEPS and DELAYED} from the winsys_library calls."""
    libraries = {}
    base = os.path.join(root, "src", "winsys")
    if not os.path.isdir(base):
        return libraries
    for name in sorted(os.listdir(base)):
        cmake = os.path.join(base, name, "CMakeLists.txt")
        if not os.path.isfile(cmake):
            continue
        with open(cmake) as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for m in LIBRARY.finditer(text):
            deps, section = set(), None
            for w in m.group(2).split():
                if w in LIBRARY_KEYWORDS:
                    section = w
                elif section in ("DEPS", "DELAYED"):
                    deps.add(w)
            libraries[m.group(1)] = deps
    return libraries


def stand_in_problems(root):
    base = os.path.join(root, "src", "winsys")
    libraries = stand_in_libraries(root)
    owner = {}  # area folder: library
    for name in libraries:
        for area in os.listdir(os.path.join(base, name)):
            if os.path.isdir(os.path.join(base, name, area)):
                owner[area] = name
    problems = []
    for name in sorted(libraries):
        used = {}
        for folder, _, files in os.walk(os.path.join(base, name)):
            for f in files:
                if not f.endswith((".cpp", ".c", ".h", ".hpp")):
                    continue
                path = os.path.join(folder, f)
                with open(path, errors="replace") as src:
                    text = src.read()
                for inc in INCLUDE.findall(text):
                    other = owner.get(inc.split("/", 1)[0])
                    if "/" not in inc or other in (None, name) or \
                            os.path.exists(os.path.join(folder, inc)):
                        continue
                    used.setdefault(other, os.path.relpath(path, root))
        for missing in sorted(set(used) - libraries[name]):
            problems.append(f"src/winsys/{name}: includes headers of the {missing} library "
                            f"({used[missing]}) but its DEPS and DELAYED do not name it")
    return problems, len(libraries)


def module_sources(root, name):
    base = os.path.join(root, "src", name)
    for folder, dirs, files in os.walk(base):
        rel = os.path.relpath(folder, base)
        if rel.split(os.sep)[0] in ("tools", "main"):
            dirs[:] = []
            continue
        for f in files:
            if f.endswith((".cpp", ".c", ".h", ".hpp")):
                yield os.path.join(folder, f)


def included_modules(root, name, modules):
    """{module: first file that includes one of its headers}."""
    used = {}
    for path in module_sources(root, name):
        with open(path, errors="replace") as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            first = inc.split("/", 1)[0]
            if "/" not in inc or first not in modules or first == name:
                continue
            # A header of the module's own folders shadows the other module's.
            if os.path.exists(os.path.join(os.path.dirname(path), inc)) or \
                    os.path.exists(os.path.join(root, "src", name, inc)):
                continue
            used.setdefault(first, os.path.relpath(path, root))
    return used


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))
    modules = declared_modules(root)
    problems, library_count = stand_in_problems(root)
    # The stand-in is one module to the others; its libraries are checked
    # above.
    known = dict(modules)
    known.setdefault("winsys", set())
    for name in sorted(modules):
        used = included_modules(root, name, known)
        deps = modules[name]
        for missing in sorted(set(used) - deps):
            problems.append(f"src/{name}: includes headers of {missing} ({used[missing]}) "
                            f"but its DEPS do not name it")
        for extra in sorted(deps - set(used)):
            problems.append(f"src/{name}: DEPS name {extra}, whose headers it does not include")
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f"{len(problems)} module link(s) do not say what the code uses "
              "(src/NAME/CMakeLists.txt, wi_module DEPS)", file=sys.stderr)
        return 1
    print(f"module links: the DEPS of {len(modules)} modules and of the stand-in's "
          f"{library_count} libraries name what they include")
    return 0


if __name__ == "__main__":
    sys.exit(main())
