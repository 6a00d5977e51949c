#!/usr/bin/env python3
"""Lists the GoogleTest suites whose sources need a real X server or a real sound server.

A test source needs one when it includes, directly or through other test headers, the X session
helper (tests/support/XSession.h) or the sound server helper (tests/support/PulseServer.h). Prints
CMake code that sets ONDREL_SUITES_x11, ONDREL_SUITES_sound and ONDREL_SUITES_x11_sound (suites
needing both), each a list of suite names.
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1])
tests = os.path.join(root, "tests")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
suite = re.compile(r'^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*(\w+)\s*,', re.M)
markers = {"x11": os.path.join(tests, "support", "XSession.h"),
           "sound": os.path.join(tests, "support", "PulseServer.h")}


def resolve(name, including):
    for base in (os.path.dirname(including), tests, root):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(path):
            return path
    return None


texts, includes = {}, {}
for folder, _, files in os.walk(tests):
    for f in files:
        if f.endswith((".h", ".cpp")):
            path = os.path.join(folder, f)
            with open(path, encoding="utf-8", errors="replace") as handle:
                texts[path] = handle.read()
            includes[path] = {p for p in (resolve(n, path) for n in include.findall(texts[path])) if p}

needs = {}


def labels(path, seen=()):
    if path in needs:
        return needs[path]
    found = {label for label, marker in markers.items() if path == marker}
    for child in includes.get(path, ()):
        if child not in seen:
            found |= labels(child, seen + (path,))
    needs[path] = found
    return found


groups = {"x11": set(), "sound": set(), "x11_sound": set()}
for path, text in texts.items():
    if path.endswith(".cpp"):
        found = labels(path)
        if found:
            groups["_".join(sorted(found, key=["x11", "sound"].index))].update(suite.findall(text))
# A suite split over files of both kinds goes with the larger need.
groups["x11"] -= groups["x11_sound"]
groups["sound"] -= groups["x11_sound"]
both = groups["x11"] & groups["sound"]
groups["x11"] -= both
groups["sound"] -= both
groups["x11_sound"] |= both
for name, names in groups.items():
    print(f'set(ONDREL_SUITES_{name} "{";".join(sorted(names))}")')
