#!/usr/bin/env python3
"""The layers check on a small tree (tests/fixtures/layers): three folder libraries stacked on an
unchecked base library, with one include of the top folder from the lowest."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE_DIR, "cmake", "check_layers.py")
FIXTURE = os.path.join(SOURCE_DIR, "tests", "fixtures", "layers")


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="layers-test-")
        self.tree = os.path.join(self.scratch, "tree")
        shutil.copytree(FIXTURE, self.tree)
        self.stamp = os.path.join(self.scratch, "stamp", "checked.stamp")

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def run_check(self, table=None):
        table_path = os.path.join(self.tree, "table.json")
        if table is not None:
            with open(table_path, "w", encoding="utf-8") as file:
                json.dump(table, file)
        return subprocess.run([sys.executable, SCRIPT, "--table", table_path, "--source-dir", self.tree,
                               "--stamp", self.stamp], capture_output=True, text=True, check=False)

    def faults(self, result):
        return [line for line in result.stderr.splitlines()
                if line.startswith("layers: ") and not line.startswith("layers: add the library")]

    def test_an_include_against_the_layers_fails_naming_file_include_and_missing_library(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(self.faults(result), [
            'layers: Mod/Low/Bad.cpp:6: includes "Mod/Top/Top.h", but Mod_Low does not build on Mod_Top'])
        self.assertFalse(os.path.exists(self.stamp))

    def test_includes_through_declared_libraries_pass_and_touch_the_stamp(self):
        os.remove(os.path.join(self.tree, "Mod", "Low", "Bad.cpp"))
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.stamp))

    def test_a_circle_of_folder_libraries_fails(self):
        # Declaring the bad include's library closes a circle instead of fixing the layers.
        with open(os.path.join(self.tree, "table.json"), encoding="utf-8") as file:
            table = json.load(file)
        table["Mod_Low"]["depends"].append("Mod_Top")
        result = self.run_check(table)
        self.assertEqual(result.returncode, 1, result.stderr)
        circles = [line for line in self.faults(result) if "builds on itself" in line]
        self.assertEqual(len(circles), 3, result.stderr)
        self.assertFalse(os.path.exists(self.stamp))


if __name__ == "__main__":
    unittest.main()
