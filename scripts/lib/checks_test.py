#!/usr/bin/env python3
"""Cases of scripts/check-format, scripts/check-tidy and the files they choose
(scripts/lib/changed-files), each in a small git checkout of its own that holds copies of them.

Run all, or one class: checks_test.py [ChangedFilesTest|FormatCheckTest|TidyCheckTest ...]
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPTS = ["scripts/check-format", "scripts/check-tidy", "scripts/lib/changed-files",
           "scripts/lib/tidy_units.py"]
GIT_ENV = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.invalid",
           "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.invalid",
           "GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1"}

FORMATTED = "int Add(int a, int b) {\n    return a + b;\n}\n"
UNFORMATTED = "int  Add( int a,int b ){return a+b;}\n"


class Checkout:
    """A git checkout in a temporary folder with the checks' scripts and style files."""

    def __init__(self, test):
        self.root = tempfile.mkdtemp(prefix="checks-test.")
        test.addCleanup(shutil.rmtree, self.root)
        for path in SCRIPTS + [".clang-format", ".clang-tidy"]:
            os.makedirs(os.path.dirname(os.path.join(self.root, path)), exist_ok=True)
            shutil.copy2(os.path.join(REPO, path), os.path.join(self.root, path))
        self.git("init", "-q", "-b", "main")
        self.write(".gitignore", "build/\n*.ignored.cpp\n")
        self.commit("scripts")

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def git(self, *args):
        return subprocess.run(["git", *args], cwd=self.root, env={**os.environ, **GIT_ENV},
                              check=True, capture_output=True, text=True).stdout

    def commit(self, message):
        self.git("add", "-A")
        self.git("commit", "-q", "--allow-empty", "-m", message)

    def run(self, *command):
        return subprocess.run(list(command), cwd=self.root, env={**os.environ, **GIT_ENV},
                              capture_output=True, text=True)


class ChangedFilesTest(unittest.TestCase):
    def test_the_whole_tree_is_every_tracked_source(self):
        c = Checkout(self)
        c.write("a/one.cpp", FORMATTED)
        c.write("a/one.h", FORMATTED)
        c.write("a/notes.txt", "no source\n")
        c.commit("sources")
        c.write("a/new.cpp", FORMATTED)  # not tracked yet
        out = c.run("scripts/lib/changed-files")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(), ["a/one.cpp", "a/one.h"])

    def test_changed_is_what_differs_from_where_the_branch_left_main(self):
        c = Checkout(self)
        for name in ["kept", "edited", "staged", "removed", "main_only"]:
            c.write("src/%s.cpp" % name, FORMATTED)
        c.commit("sources")
        c.git("checkout", "-q", "-b", "work")
        c.write("src/committed.cpp", FORMATTED)
        c.commit("on the branch")
        c.git("checkout", "-q", "main")
        c.write("src/main_only.cpp", UNFORMATTED)  # main moved on after the branch left it
        c.commit("on main")
        c.git("checkout", "-q", "work")
        c.write("src/edited.cpp", UNFORMATTED)
        c.write("src/staged.cpp", UNFORMATTED)
        c.git("add", "src/staged.cpp")
        os.remove(os.path.join(c.root, "src/removed.cpp"))
        c.write("src/untracked.cpp", FORMATTED)
        c.write("src/skip.ignored.cpp", FORMATTED)
        out = c.run("scripts/lib/changed-files", "--changed")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split(), ["src/committed.cpp", "src/edited.cpp",
                                              "src/staged.cpp", "src/untracked.cpp"])

    def test_another_base_and_a_missing_one(self):
        c = Checkout(self)
        c.git("branch", "old")
        c.write("src/a.cpp", FORMATTED)
        c.commit("a")
        c.git("branch", "-m", "main", "trunk")
        out = c.run("scripts/lib/changed-files", "--changed", "--base", "old")
        self.assertEqual(out.stdout.split(), ["src/a.cpp"])
        out = c.run("scripts/lib/changed-files", "--changed")
        self.assertEqual(out.returncode, 2)
        self.assertIn("no main or origin/main", out.stderr)


class FormatCheckTest(unittest.TestCase):
    def test_names_the_unformatted_file_and_fix_formats_it(self):
        c = Checkout(self)
        c.write("src/good.cpp", FORMATTED)
        c.write("src/bad.cpp", UNFORMATTED)
        c.commit("sources")
        out = c.run("scripts/check-format")
        self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
        self.assertIn("src/bad.cpp is not formatted", out.stdout)
        self.assertIn("  +    return a + b;\n", out.stdout)
        self.assertNotIn("src/good.cpp is not", out.stdout)
        self.assertTrue(out.stdout.endswith("1 passed, 1 failed\n"), out.stdout)
        self.assertEqual(c.run("scripts/check-format", "--fix", "src/bad.cpp").returncode, 0)
        with open(os.path.join(c.root, "src/bad.cpp")) as f:
            self.assertEqual(f.read(), FORMATTED)
        out = c.run("scripts/check-format")
        self.assertEqual((out.returncode, out.stdout), (0, "2 passed, 0 failed\n"))

    def test_changed_leaves_the_files_main_holds(self):
        c = Checkout(self)
        c.write("src/old.cpp", UNFORMATTED)
        c.commit("an old file")
        c.git("checkout", "-q", "-b", "work")
        c.write("src/new.cpp", FORMATTED)
        out = c.run("scripts/check-format", "--changed")
        self.assertEqual((out.returncode, out.stdout), (0, "1 passed, 0 failed\n"))
        c.write("src/new.cpp", UNFORMATTED)
        out = c.run("scripts/check-format", "--changed")
        self.assertEqual(out.returncode, 1)
        self.assertIn("src/new.cpp is not formatted", out.stdout)
        self.assertNotIn("old.cpp", out.stdout)

    def test_bad_arguments(self):
        c = Checkout(self)
        for args in [["--jobs", "0"], ["--bogus"], ["missing.cpp"]]:
            with self.subTest(args=args):
                self.assertEqual(c.run("scripts/check-format", *args).returncode, 2)


# A use after a move, which the agreed checks find, in a source and in a header.
MOVED = """#include <string>
#include <utility>
std::string Keep(std::string s) {
    std::string kept = std::move(s);
    return kept + s;
}
"""
CLEAN = "int Twice(int v) {\n    return v * 2;\n}\n"


class TidyCheckTest(unittest.TestCase):
    def checkout(self):
        c = Checkout(self)
        c.write("src/moved.cpp", MOVED)
        c.write("src/clean.cpp", CLEAN)
        c.write("src/moved.h", "#pragma once\n" + MOVED.replace("std::string Keep", "inline std::string KeepH"))
        c.write("src/uses_header.cpp", '#include "src/moved.h"\n')
        c.write("build/native/generated.cpp", MOVED)
        c.commit("sources")
        units = ["src/moved.cpp", "src/clean.cpp", "src/uses_header.cpp",
                 "build/native/generated.cpp"]
        db = [{"directory": c.root, "file": u,
               "command": "c++ -std=c++20 -I%s -c %s -o /dev/null" % (c.root, u)} for u in units]
        c.write("build/native/compile_commands.json", json.dumps(db))
        return c

    def test_finds_what_the_checks_name_in_sources_and_their_headers(self):
        c = self.checkout()
        out = c.run("scripts/check-tidy", "--build", "build/native", "--jobs", "2")
        self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
        self.assertIn("src/moved.cpp:\n", out.stdout)
        self.assertIn("src/uses_header.cpp:\n", out.stdout)
        self.assertIn("used after it was moved [bugprone-use-after-move", out.stdout)
        self.assertNotIn("src/clean.cpp:", out.stdout)
        self.assertNotIn("generated.cpp", out.stdout)
        self.assertTrue(out.stdout.endswith("1 passed, 2 failed\n"), out.stdout)

    def test_chooses_the_sources_of_the_files_asked_for(self):
        c = self.checkout()
        cases = [
            (["src/moved.h"], ["src/uses_header.cpp"]),
            (["src/clean.cpp"], ["src/clean.cpp"]),
            ([], ["src/clean.cpp", "src/moved.cpp", "src/uses_header.cpp"]),
        ]
        for files, units in cases:
            with self.subTest(files=files):
                out = c.run("scripts/check-tidy", "--build", "build/native", "--list", *files)
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertEqual(out.stdout.split(), units)
        out = c.run("scripts/check-tidy", "--build", "build/native", "src/clean.cpp")
        self.assertEqual((out.returncode, out.stdout), (0, "1 passed, 0 failed\n"))

    def test_changed_counts_a_header_through_its_sources(self):
        c = self.checkout()
        c.git("checkout", "-q", "-b", "work")
        c.write("src/moved.h", "#pragma once\n")
        out = c.run("scripts/check-tidy", "--build", "build/native", "--changed", "--list")
        self.assertEqual(out.stdout.split(), ["src/uses_header.cpp"])


if __name__ == "__main__":
    unittest.main()
