#!/usr/bin/env python3
"""--help and --version of every installed program: the text on standard
output, exit status 0, nothing else done; any other command line as before."""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PROGRAMS = ["velk", "velkcfg", "pkzip", "pkunzip", "qwkgen", "velk-node"]


# velk names the converter version its banner and closing lines carry too.
VERSION_NOTES = {"velk": " (converter VELK 2.10, as its banner, VELK.LOG and the closing lines show)"}


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(velk VERSION (\S+)", f.read()).group(1)


class HelpAndVersion(e2e.PacketDirTestCase):
    def run_in_work(self, name, *args):
        return subprocess.run([e2e.program(name), *args], cwd=self.work,
                              env=e2e.program_env(self.dir), capture_output=True, timeout=30)

    def test_help_and_version(self):
        version = project_version()
        for name in PROGRAMS:
            with self.subTest(name):
                r = self.run_in_work(name, "--version")
                self.assertEqual((r.returncode, r.stdout, r.stderr),
                                 (0, ("%s %s%s\n" % (name, version, VERSION_NOTES.get(name, "")))
                                  .encode(), b""))
                r = self.run_in_work(name, "--help")
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                text = r.stdout.decode()
                self.assertTrue(text.startswith("Usage: %s" % name), text)
                self.assertIn("\n       %s --help | --version\n" % name, text)
                # Nothing was done: no log, no work directory, no file.
                self.assertEqual(os.listdir(self.work), [])

    def test_velk_help_explains_its_command_line(self):
        text = self.run_in_work("velk", "--help").stdout.decode()
        for item in ("HOSTPKT", "I", "O", "/G", "/NT", "/NH"):
            self.assertRegex(text, r"\n  %s +\S" % re.escape(item))
        self.assertIn("HOSTPKT.CFG", text)
        levels = text[text.index("Errorlevels"):]
        for level in "012":
            self.assertRegex(levels, r"\n  %s  \S" % level)
        self.assertIn("the packet may be deleted", levels)

    def test_other_command_lines_are_unchanged(self):
        # Not alone: the programs take them as they always did.
        r = self.run_in_work("pkzip", "--help", "X.ZIP")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        r = self.run_in_work("velk", "--version", "I")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.last_run_log()[0], "     Configuration file --VERSION.CFG not found.")


if __name__ == "__main__":
    unittest.main(verbosity=2)
