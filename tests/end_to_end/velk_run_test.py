#!/usr/bin/env python3
"""End-to-end runs of the installed velk: real configuration files, real ZIP
packets made with Info-ZIP zip, the project's pkunzip, VELK.LOG line by line
and the errorlevels."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest
import zipfile

PREFIX = os.environ.get("VELK_PREFIX", "/usr/local")
BIN = os.path.join(PREFIX, "bin")
VELK = os.path.join(BIN, "velk")

HEADER = re.compile(r"^Date: \d\d-\d\d-\d{4}   Time: \d\d:\d\d:\d\d   VELK 2\.10$")


def config(node_path, host_path, unpack="PKUNZIP [FILE]", pack="PKZIP -m [FILE]", eol="\r\n"):
    lines = ["; test configuration", "nodepkt", "Node Sysop", "Host Sysop", node_path, host_path,
             " ; no node tagline", " ; no host tagline", pack, unpack,
             "     1,    12,  N               ; GENERAL"]
    return eol.join(lines) + eol


def header_block(number, conference, blocks):
    h = bytearray(b" " * 128)
    h[0:1] = b" "
    h[1:8] = str(number).ljust(7).encode()
    h[8:16] = b"03-07-26"
    h[16:21] = b"09:05"
    h[21:46] = b"ALL".ljust(25)
    h[46:71] = b"SOMEONE".ljust(25)
    h[116:122] = str(blocks).ljust(6).encode()
    h[122] = 0xE1
    h[123:125] = conference.to_bytes(2, "little")
    return bytes(h)


def messages_dat():
    text = b"Hello\xe3".ljust(128)
    return b"Produced by a test".ljust(128) + header_block(1, 12, 2) + text


class VelkRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velk-e2e-")
        self.work = os.path.join(self.dir, "bbs")
        self.host = os.path.join(self.dir, "Host Packets")
        self.node = os.path.join(self.dir, "node")
        for d in (self.work, self.host, self.node):
            os.makedirs(d)
        # Records where and on what the archiver ran, then runs the real one.
        self.record = os.path.join(self.dir, "calls.txt")
        self.wrapper = os.path.join(self.dir, "recunzip")
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\n{ pwd; for a in "$@"; do printf "%%s\\n" "$a"; done; } >> "%s"\n'
                    'exec "%s" "$@"\n' % (self.record, os.path.join(BIN, "pkunzip")))
        os.chmod(self.wrapper, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))

    def make_packet(self, path, members):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members.items():
                z.writestr(name, data)

    def velk(self, *args):
        env = {"PATH": BIN + ":/usr/bin:/bin", "HOME": self.dir}
        return subprocess.run([VELK, *args], cwd=self.work, env=env, capture_output=True)

    def log(self):
        with open(os.path.join(self.work, "VELK.LOG"), "rb") as f:
            data = f.read()
        self.assertTrue(data.endswith(b"\r\n"))
        return data[:-2].decode("latin-1").split("\r\n")

    def assert_log_head(self, lines, command):
        self.assertEqual(lines[0], "=" * 45)
        self.assertRegex(lines[1], HEADER)
        self.assertEqual(lines[2], '     Command line: "%s"' % command)

    def test_usage_error(self):
        r = self.velk("hostpkt", "x")
        self.assertEqual(r.returncode, 1)
        lines = self.log()
        self.assertEqual(len(lines), 5)
        self.assert_log_head(lines, "HOSTPKT X")
        self.assertEqual(lines[3:], ["     ERROR: Incomplete command line syntax",
                                     "     Exiting with DOS Errorlevel 1"])
        out = r.stdout.decode("utf-8")
        self.assertIn('Your command line options:  "HOSTPKT X"\n\nERROR: Incomplete command line syntax\n'
                      "Required Syntax:  VELK HostPacket I|O [/G]\n", out)
        self.assertNotIn("\x1b", out)
        self.assertTrue(out.endswith("\n" + "\u2550" * 80 + "\nVELK 2.10 " +
                                     out.rstrip("\n").split("VELK 2.10 ")[-1] + "\n"))

    def test_unpacks_the_configured_packet_in_the_work_directory(self):
        # DOS-style paths, lower case, LF line ends: still found.
        self.write(os.path.join(self.work, "HOSTPKT.CFG"),
                   config(self.node.upper(), self.host.upper(), unpack=self.wrapper + " [FILE]", eol="\n"))
        self.make_packet(os.path.join(self.host, "hostpkt.qwk"),
                         {"CONTROL.DAT": "x\r\n", "messages.dat": messages_dat(), "NETFLAGS.DAT": b"\x01"})
        r = self.velk("HostPkt", "i")
        lines = self.log()
        self.assert_log_head(lines, "HOSTPKT I")
        self.assertEqual(lines[3], "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP")
        with open(self.record) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls[0], os.path.join(self.work, "VELKQWK"))
        self.assertEqual(calls[1:], [os.path.join(self.host, "hostpkt.qwk")])
        self.assertIn("Unpacking %s\\HOSTPKT.QWK ... " % self.host.upper(), r.stdout.decode("utf-8"))
        self.assertEqual(lines[-1], "     Exiting with DOS Errorlevel %d" % r.returncode)
        self.assertEqual(r.returncode, 0, r.stdout.decode("utf-8") + r.stderr.decode("utf-8"))

    def test_packet_without_messages(self):
        self.write(os.path.join(self.work, "HOSTPKT.CFG"), config(self.node, self.host))
        self.make_packet(os.path.join(self.node, "NODEPKT.QWK"), {"CONTROL.DAT": "x\r\n"})
        r = self.velk("HOSTPKT", "O")
        self.assertEqual(r.returncode, 1)
        lines = self.log()
        self.assertEqual(lines[3:], ["     NODE packet NODEPKT.QWK --> HOST packet HOSTPKT.REP",
                                     "     ERROR -- MESSAGES.DAT not found.  Check original .QWK file.",
                                     "     Exiting with DOS Errorlevel 1"])

    def test_missing_archiver(self):
        self.write(os.path.join(self.work, "HOSTPKT.CFG"), config(self.node, self.host, unpack="NOSUCHZIP [FILE]"))
        self.make_packet(os.path.join(self.node, "NODEPKT.QWK"), {"MESSAGES.DAT": messages_dat()})
        r = self.velk("HOSTPKT", "O")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.decode(), "NOSUCHZIP: cannot start: No such file or directory\n")
        self.assertEqual(self.log()[-2], "     ERROR -- MESSAGES.DAT not found.  Check original .QWK file.")

    def test_shell_characters_stay_one_file_name(self):
        odd = os.path.join(self.dir, "x $(touch PWNED) `touch PWNED2` 'q\"")
        os.makedirs(odd)
        self.write(os.path.join(self.work, "HOSTPKT.CFG"), config(self.node, odd, unpack=self.wrapper + " [FILE]"))
        self.make_packet(os.path.join(odd, "HOSTPKT.QWK"), {"CONTROL.DAT": "x"})
        r = self.velk("HOSTPKT", "I")
        self.assertEqual(r.returncode, 1)
        with open(self.record) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls[1:], [os.path.join(odd, "HOSTPKT.QWK")])
        for d in (self.dir, self.work, os.path.join(self.work, "VELKQWK")):
            self.assertFalse(os.path.exists(os.path.join(d, "PWNED")))
            self.assertFalse(os.path.exists(os.path.join(d, "PWNED2")))

    def test_failures_touch_nothing_outside_the_work_directories(self):
        self.write(os.path.join(self.work, "HOSTPKT.CFG"), config(self.node, self.host))
        packet = os.path.join(self.host, "HOSTPKT.QWK")
        self.write(packet, b"this is not a zip file")
        self.write(os.path.join(self.node, "NODEPKT.REP"), b"earlier reply")
        r = self.velk("HOSTPKT", "I")
        self.assertEqual(r.returncode, 1)
        self.assertIn("pkunzip", r.stderr.decode())
        with open(packet, "rb") as f:
            self.assertEqual(f.read(), b"this is not a zip file")
        with open(os.path.join(self.node, "NODEPKT.REP"), "rb") as f:
            self.assertEqual(f.read(), b"earlier reply")
        self.assertEqual(sorted(os.listdir(self.work)), ["HOSTPKT.CFG", "VELK.LOG", "VELKQWK", "VELKREP"])

    def test_configuration_that_is_a_directory(self):
        os.makedirs(os.path.join(self.work, "HOSTPKT.CFG"))
        r = self.velk("HOSTPKT", "I")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.log()[3:], ["     Configuration file HOSTPKT.CFG not found.",
                                          "     Exiting with DOS Errorlevel 1"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
