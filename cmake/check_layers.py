#!/usr/bin/env python3
"""Checks the includes of the folder libraries against the libraries they build on.

The table (written by CMake, layers.json) names each library's folder of the tree (its root) and the
libraries it links; the checked ones are the folder libraries of the application and the engine.
A source or header below a checked library's root may include a header of its own library, of a
library it builds on (directly or through those it names), or of no library at all (the standard
library, outside packages). Anything else is an include against the layers: each one is named with
its file, line and the library that is missing, and the check fails. A circle of folder libraries
fails too. On success the stamp file is touched, so that the build runs the check again only when a
source, header, the table or this script changes.
"""

import argparse
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def owner(path, roots):
    """The library whose root holds the path (the deepest root), or None."""
    best = None
    for target, root in roots.items():
        if path.startswith(root + "/") and (best is None or len(root) > len(roots[best])):
            best = target
    return best


def reachable(start, depends):
    seen = set()
    stack = [start]
    while stack:
        for dependency in depends.get(stack.pop(), []):
            if dependency not in seen:
                seen.add(dependency)
                stack.append(dependency)
    return seen


def circles(checked, depends):
    """The checked libraries that reach themselves through what they link."""
    return sorted(target for target in checked if target in reachable(target, depends))


def check(table, source_dir):
    """The faults found, one line each."""
    roots = {target: entry["root"] for target, entry in table.items()}
    depends = {target: entry["depends"] for target, entry in table.items()}
    checked = sorted(target for target, entry in table.items() if entry["checked"])
    faults = []
    for target in circles(checked, depends):
        faults.append(f"{target}: builds on itself through {', '.join(depends[target])}; "
                      "merge the folders of the circle or move the code that closes it")
    for target in checked:
        allowed = reachable(target, depends) | {target}
        folder = os.path.join(source_dir, roots[target])
        for directory, _, names in sorted(os.walk(folder)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, name)
                shown = os.path.relpath(path, source_dir)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = owner(match.group(1), roots)
                        if included is not None and included not in allowed:
                            faults.append(f'{shown}:{number}: includes "{match.group(1)}", but {target} '
                                          f"does not build on {included}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True, help="layers.json written by CMake")
    parser.add_argument("--source-dir", required=True, help="the root of the source tree")
    parser.add_argument("--stamp", help="touched when the check passes")
    args = parser.parse_args()
    with open(args.table, encoding="utf-8") as file:
        table = json.load(file)
    faults = check(table, args.source_dir)
    if faults:
        for fault in faults:
            print(f"layers: {fault}", file=sys.stderr)
        print("layers: add the library to the folder's DEPENDS (in its module's CMakeLists.txt) if it "
              "belongs below the folder, or move the code to where both may reach it", file=sys.stderr)
        return 1
    if args.stamp:
        os.makedirs(os.path.dirname(args.stamp), exist_ok=True)
        with open(args.stamp, "w", encoding="utf-8"):
            pass
        os.utime(args.stamp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
