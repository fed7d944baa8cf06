#!/usr/bin/env python3
"""End-to-end runs of the installed velk: real configuration files, ZIP
packets made here, the project's pkunzip, VELK.LOG line by line and the
errorlevels."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402

HEADER = re.compile(r"^Date: \d\d-\d\d-\d{4}   Time: \d\d:\d\d:\d\d   VELK 2\.10$")


def messages_dat():
    return e2e.messages_dat(e2e.qwk_message(1, 12, b"Hello\xe3"))


class VelkRun(e2e.PacketDirTestCase):
    # A space in the host's directory name.
    host_dir_name = "Host Packets"
    config_defaults = {"comment": "; test configuration", "node_name": "nodepkt",
                       "node_tag": " ; no node tagline", "host_tag": " ; no host tagline",
                       "conferences": ["     1,    12,  N               ; GENERAL"]}

    def setUp(self):
        super().setUp()
        # Records where and on what the archiver ran, then runs the real one.
        self.record = os.path.join(self.dir, "calls.txt")
        self.wrapper = os.path.join(self.dir, "recunzip")
        with open(self.wrapper, "w") as f:
            f.write('#!/bin/sh\n{ pwd; for a in "$@"; do printf "%%s\\n" "$a"; done; } >> "%s"\n'
                    'exec "%s" "$@"\n' % (self.record, e2e.program("pkunzip")))
        os.chmod(self.wrapper, 0o755)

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
        self.write_config("HOSTPKT", node_path=self.node.upper(), host_path=self.host.upper(),
                          unpack=self.wrapper + " [FILE]", eol="\n")
        e2e.write_zip(os.path.join(self.host, "hostpkt.qwk"),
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
        self.write_config("HOSTPKT")
        e2e.write_zip(os.path.join(self.node, "NODEPKT.QWK"), {"CONTROL.DAT": "x\r\n"})
        r = self.velk("HOSTPKT", "O")
        self.assertEqual(r.returncode, 1)
        lines = self.log()
        self.assertEqual(lines[3:], ["     NODE packet NODEPKT.QWK --> HOST packet HOSTPKT.REP",
                                     "     ERROR -- MESSAGES.DAT not found.  Check original .QWK file.",
                                     "     Exiting with DOS Errorlevel 1"])

    def test_piped_lines_are_whole(self):
        # Off a terminal every line comes whole: a packet path far past 80
        # columns, a net-status line while the conference number changes in
        # place, and an unpack failure naming its command and status.
        deep = os.path.join(self.host, "x" * 70)
        os.makedirs(deep)
        packet = os.path.join(deep, "HOSTPKT.QWK")
        shown = deep.upper() + "\\HOSTPKT.QWK"
        e2e.write_zip(packet, {"MESSAGES.DAT": e2e.messages_dat(
            e2e.qwk_message(1, 101, b"not sent\xe3"), e2e.qwk_message(2, 12, b"sent\xe3")),
            "NETFLAGS.DAT": b"\x01\x00"})
        cases = [("PKUNZIP [FILE]", 0, [
            "Unpacking %s ... Packet net status verified" % shown,
            "Conf 101 does not have net status from host",
            "Creating NODEPKT.MSG -- Processing conference 12",
            "Total messages: 1",
            "Conf 101: 1 message not sent: no net status from host"]),
            ("false [FILE]", 1, [
                'Unpacking %s ... ERROR -- Unpack command "false  %s" ended with exit status 1.'
                % (shown, shown),
                "ERROR -- MESSAGES.DAT not found.  Check original .QWK file."])]
        for unpack, status, lines in cases:
            with self.subTest(unpack=unpack):
                self.write_config("HOSTPKT", host_path=deep, unpack=unpack)
                r = self.velk("HOSTPKT", "I")
                self.assertEqual(r.returncode, status, r.stdout)
                out = r.stdout.decode("utf-8").split("\n")
                for line in lines:
                    self.assertIn(line, out)
                # Each ERROR line on standard error as well.
                errors = [line for line in lines if "ERROR" in line]
                for line in errors:
                    self.assertIn(line[line.index("ERROR"):], r.stderr.decode().split("\n"))

    def test_missing_archiver(self):
        script = os.path.join(self.dir, "notexec.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(script, 0o644)
        for program, reason in (("NOSUCHZIP", "No such file or directory"),
                                (script, "Permission denied")):
            with self.subTest(program):
                self.write_config("HOSTPKT", unpack=program + " [FILE]")
                e2e.write_zip(os.path.join(self.node, "NODEPKT.QWK"), {"MESSAGES.DAT": messages_dat()})
                r = self.velk("HOSTPKT", "O")
                self.assertEqual(r.returncode, 1)
                # The runner's line, then the run's ERROR line naming the
                # command, on standard error too; the packet is not blamed.
                errors = r.stderr.decode().split("\n")
                self.assertEqual(errors[0], program + ": cannot start: " + reason)
                self.assertTrue(errors[1].startswith('ERROR -- Unpack command "' + program + "  "),
                                errors[1])
                self.assertTrue(errors[1].endswith("NODEPKT.QWK\" cannot start: " + reason + "."), errors[1])
                self.assertEqual(self.log()[-2], "     " + errors[1])
                self.assertNotIn("Check original", r.stdout.decode())

    def test_packet_directories_are_checked_before_anything_is_unpacked(self):
        # (what the node directory is, the line's text behind its DOS path)
        cases = [("missing", " does not exist (%s)."),
                 ("a file", " is not a directory (%s)."),
                 ("read-only", " cannot be written. Permission denied (%s).")]
        for what, tail in cases:
            with self.subTest(what):
                if what == "read-only" and os.geteuid() == 0:
                    print("skipped: a read-only directory is writable for root", file=sys.stderr)
                    continue
                node = os.path.join(self.dir, "node-" + what.replace(" ", "-"))
                if what == "a file":
                    e2e.write_file(node, "x")
                elif what == "read-only":
                    os.makedirs(node)
                    os.chmod(node, 0o555)
                self.write_config("HOSTPKT", node_path=node.upper())
                e2e.write_zip(os.path.join(self.host, "HOSTPKT.QWK"), {"MESSAGES.DAT": messages_dat()})
                r = self.velk("HOSTPKT", "I")
                self.assertEqual(r.returncode, 1)
                # A missing directory keeps its name as given; the rest resolves.
                native = (os.path.join(self.dir, os.path.basename(node).upper())
                          if what == "missing" else node)
                line = "ERROR: Packet directory " + node.upper() + "\\" + tail % native
                self.assertEqual(self.log()[-2], "     " + line)
                self.assertIn(line, r.stderr.decode().split("\n"))
                self.assertFalse(os.path.exists(os.path.join(self.work, "VELKQWK")))

    def test_a_cannot_line_says_why_and_where(self):
        self.write_config("HOSTPKT")
        e2e.write_zip(os.path.join(self.host, "HOSTPKT.QWK"), {"MESSAGES.DAT": messages_dat()})
        e2e.write_file(os.path.join(self.work, "VELKQWK"), "in the way")
        r = self.velk("HOSTPKT", "I")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.log()[-2], "     ERROR: Work directory VELKQWK cannot be made. File exists (%s)."
                         % os.path.join(self.work, "VELKQWK"))

    def test_shell_characters_stay_one_file_name(self):
        odd = os.path.join(self.dir, "x $(touch PWNED) `touch PWNED2` 'q\"")
        os.makedirs(odd)
        self.write_config("HOSTPKT", host_path=odd, unpack=self.wrapper + " [FILE]")
        e2e.write_zip(os.path.join(odd, "HOSTPKT.QWK"), {"CONTROL.DAT": "x"})
        r = self.velk("HOSTPKT", "I")
        self.assertEqual(r.returncode, 1)
        with open(self.record) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls[1:], [os.path.join(odd, "HOSTPKT.QWK")])
        for d in (self.dir, self.work, os.path.join(self.work, "VELKQWK")):
            self.assertFalse(os.path.exists(os.path.join(d, "PWNED")))
            self.assertFalse(os.path.exists(os.path.join(d, "PWNED2")))

    def test_failures_touch_nothing_outside_the_work_directories(self):
        self.write_config("HOSTPKT")
        packet = os.path.join(self.host, "HOSTPKT.QWK")
        e2e.write_file(packet, b"this is not a zip file")
        e2e.write_file(os.path.join(self.node, "NODEPKT.REP"), b"earlier reply")
        r = self.velk("HOSTPKT", "I")
        self.assertEqual(r.returncode, 1)
        self.assertIn("pkunzip", r.stderr.decode())
        self.assertEqual(e2e.read_file(packet), b"this is not a zip file")
        self.assertEqual(e2e.read_file(os.path.join(self.node, "NODEPKT.REP")), b"earlier reply")
        self.assertEqual(sorted(os.listdir(self.work)), ["HOSTPKT.CFG", "VELK.LOG", "VELKQWK", "VELKREP"])

    def test_configuration_that_is_a_directory(self):
        os.makedirs(os.path.join(self.work, "HOSTPKT.CFG"))
        r = self.velk("HOSTPKT", "I")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(self.log()[3:], ["     Configuration file HOSTPKT.CFG not found.",
                                          "     Looked for it in " + self.work,
                                          "     Exiting with DOS Errorlevel 1"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
