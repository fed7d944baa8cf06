#!/usr/bin/env python3
"""End-to-end conversions with the installed velk, pkzip and pkunzip: real ZIP
packets in temporary directories, the REP message file compared byte for byte
with bytes built here from the conversion rules, never from velk's output."""

import functools
import os
import shutil
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import qwk_rules  # noqa: E402
from qwk_rules import fit  # noqa: E402

CR = b"\xe3"
P = b"P" * 128  # the producer's block
header = functools.partial(e2e.qwk_header, subject=b"SUBJECT")
message = functools.partial(e2e.qwk_message, subject=b"SUBJECT")


def targets(converted):
    """(status, target conference, first text bytes) of each converted message."""
    return [(m[0:1], qwk_rules.number(m[1:8]), m[128:134]) for m in converted]


class Conversion(e2e.PacketDirTestCase):
    dir_prefix = "velk-conv-"
    config_defaults = {"comment": None, "node_name": "nodepkt", "node_tag": " ;", "host_tag": " ;",
                       "pack": "PKZIP [FILE]"}

    def configure(self, lines, **kw):
        self.write_config("HOSTPKT", lines, **kw)

    def velk_status(self, *args):
        """velk's exit status; its output is kept in self.out."""
        r = self.velk(*args)
        self.out = r.stdout.decode("utf-8")
        return r.returncode

    def assert_clean(self, recorded=True, counted=None):
        """Only the configuration, the log, the record of packed packets when
        a pack was tried, and velk's counts when one succeeded (by default
        when recorded)."""
        counted = recorded if counted is None else counted
        self.assertEqual(sorted(os.listdir(self.work)),
                         ["HOSTPKT.CFG", "VELK.LOG"] + (["VELKCNT.DAT"] if counted else []) +
                         (["VELKSEEN.DAT"] if recorded else []))

    def test_inbound(self):
        pairs = [(5, 7, "C", "", "Host conf tagline"), (6, 9, "N"), (8, 11, "Y")]
        self.configure(["5,7,C,,Host conf tagline", "6,9,N", "8,11,Y"], host_tag="Default host tag")
        msgs = [
            message(1, 7, b"Hello" + CR, status=b"*", to=b"Sysop"),
            message(2, 7, b"Hi" + CR + b"--- Other 1.0" + CR, status=b"+"),
            message(3, 9, b"private, dropped" + CR, status=b"*"),
            message(4, 9, b"public" + CR),
            message(5, 12, b"unpaired" + CR),
            message(6, 11, b"", sender=b"SYSOP"),
            message(7, 11, b"tagged" + CR, tag=b"*"),
        ]
        dat = e2e.messages_dat(*msgs, producer=P)
        flags = b"\x01\x01\x01\x01"
        e2e.write_zip(os.path.join(self.host, "HOSTPKT.QWK"),
                      {"MESSAGES.DAT": dat, "NETFLAGS.DAT": flags, "CONTROL.DAT": b"x\r\n"})
        self.assertEqual(self.velk_status("HOSTPKT", "I", "/G"), 0, self.out)
        rep = e2e.zip_members(os.path.join(self.node, "NODEPKT.REP"))
        converted, _ = qwk_rules.convert(dat, pairs, True, "HOST SYSOP", "Default host tag",
                                         flags=flags, g=True)
        # Rule C makes the private messages of 7 public, rule N drops the one
        # of 9, 12 has no pair; the text without a tear line gets one.
        self.assertEqual(targets(converted), [(b" ", 5, b"Hello" + CR), (b"-", 5, b"Hi" + CR + b"---"),
                                              (b" ", 6, b"public"), (b" ", 8, CR + b"--- V"),
                                              (b" ", 8, b"tagged")])
        self.assertEqual(list(rep), ["NODEPKT.MSG"])
        self.assertEqual(rep["NODEPKT.MSG"], fit(b"NODEPKT", 128) + b"".join(converted))
        self.assertEqual(self.last_run_log(), [
            "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
            "     Packet net status verified",
            "       QWK Conf    7 --> REP Conf    5   Messages: 2 ",
            "       QWK Conf    9 --> REP Conf    6   Messages: 1 ",
            "       QWK Conf   12 --> REP Conf   -1   Messages: 0 ",
            "       QWK Conf   11 --> REP Conf    8   Messages: 2 ",
            "     Total messages: 5",
            "     Conf 9: 1 message not sent: private, rule N",
            "     Conf 12: 1 message not sent: no conference line",
            "     Exiting with DOS Errorlevel 0"])
        self.assertIn("Creating NODEPKT.MSG -- Processing conference 11\nTotal messages: 5\n"
                      "Conf 9: 1 message not sent: private, rule N\n", self.out)
        self.assertIn("Packing %s\\NODEPKT.REP ... Done\n\nConversion completed.\n" % self.node.upper(),
                      self.out)
        self.assert_clean()

    def test_outbound_nt_and_the_earlier_rep(self):
        pairs = [(5, 7, "Y", "Node tag")]
        self.configure(["5,7,Y,Node tag"])
        first = e2e.messages_dat(message(1, 5, b"@Joe's first" + CR, to=b"@HOST"), producer=P)
        e2e.write_zip(os.path.join(self.node, "NODEPKT.QWK"), {"MESSAGES.DAT": first})
        self.assertEqual(self.velk_status("HOSTPKT", "O", "/G", "/NT"), 0, self.out)
        rep_path = os.path.join(self.host, "HOSTPKT.REP")
        converted, _ = qwk_rules.convert(first, pairs, False, "NODE SYSOP", "", g=True, nt=True)
        # /NT: the text as it came, no tear line.
        self.assertEqual(targets(converted), [(b" ", 7, b"@Joe's")])
        msg1 = fit(b"HOSTPKT", 128) + b"".join(converted)
        self.assertEqual(e2e.zip_members(rep_path)["HOSTPKT.MSG"], msg1)
        # The next run finds the REP packet waiting and appends to it.
        second = e2e.messages_dat(message(1, 5, b"second" + CR, sender=b"sysop"), producer=P)
        e2e.write_zip(os.path.join(self.node, "NODEPKT.QWK"), {"MESSAGES.DAT": second})
        self.assertEqual(self.velk_status("HOSTPKT", "O"), 0, self.out)
        converted, _ = qwk_rules.convert(second, pairs, False, "NODE SYSOP", "")
        self.assertEqual(targets(converted), [(b" ", 7, b"second")])
        self.assertIn(b"\xe3 \xfe Node tag\xe3", converted[0])
        self.assertEqual(e2e.zip_members(rep_path)["HOSTPKT.MSG"], msg1 + b"".join(converted))
        self.assertEqual(self.last_run_log()[1],
                         "     Pre-existing %s\\HOSTPKT.REP file found." % self.host.upper())
        self.assert_clean()

    def test_failed_pack(self):
        for earlier in (False, True):
            with self.subTest(earlier=earlier):
                self.configure(["5,7,Y"], pack="false [FILE]")
                rep_path = os.path.join(self.node, "NODEPKT.REP")
                if earlier:
                    e2e.write_zip(rep_path, {"NODEPKT.MSG": fit(b"NODEPKT", 128)})
                    before = e2e.read_file(rep_path)
                e2e.write_zip(os.path.join(self.host, "HOSTPKT.QWK"),
                              {"MESSAGES.DAT": e2e.messages_dat(message(1, 7, b"x"), producer=P),
                               "NETFLAGS.DAT": b"\x01"})
                # Not 0, so the batch file keeps the packet.
                self.assertEqual(self.velk_status("HOSTPKT", "I"), 1, self.out)
                self.assertIn("... Not successful\n", self.out)
                self.assertEqual(self.last_run_log()[-3:], [
                    "     Conversion not successful.",
                    '     ERROR -- Pack command "false  %s\\NODEPKT.REP" ended with exit status 1.'
                    % self.node.upper(),
                    "     Exiting with DOS Errorlevel 1"])
                if earlier:
                    self.assertEqual(e2e.read_file(rep_path), before)
                else:
                    self.assertFalse(os.path.exists(rep_path))
                self.assert_clean(counted=False)
                self.assertEqual(sorted(os.listdir(self.node)), ["NODEPKT.REP"] if earlier else [])

    def test_same_packet_twice(self):
        # A real hub packet, converted by a retried batch job.
        shutil.copy(os.path.join(e2e.DATA, "VERT.QWK"), os.path.join(self.host, "VERT.QWK"))
        self.write_config("VERT", ["1,2001,Y", "2,2002,Y"])
        rep_path = os.path.join(self.node, "NODEPKT.REP")
        already = "     This packet is already in %s\\NODEPKT.REP: nothing appended." % self.node.upper()

        def blocks():
            return (len(e2e.zip_members(rep_path)["NODEPKT.MSG"]) - 128) // 128

        def run():
            r = self.velk("VERT", "I")
            self.assert_exit(r, 0)
            return r.stdout.decode("utf-8")

        run()
        once = e2e.read_file(rep_path)
        size = blocks()
        stat = os.stat(rep_path)
        out = run()
        self.assertEqual(e2e.read_file(rep_path), once)
        self.assertEqual((os.stat(rep_path).st_ino, os.stat(rep_path).st_mtime_ns),
                         (stat.st_ino, stat.st_mtime_ns))
        self.assertIn("This packet is already in", out)
        self.assertNotIn("Packing", out)
        self.assertEqual(self.last_run_log(), [
            "     HOST packet VERT.QWK --> NODE packet NODEPKT.REP",
            "     Packet net status verified",
            already,
            "     Exiting with DOS Errorlevel 0"])
        self.assertEqual(sorted(os.listdir(self.work)), ["VELK.LOG", "VELKCNT.DAT", "VELKSEEN.DAT", "VERT.CFG"])

        # Imported by the mail door: the next run makes a new REP packet.
        os.remove(rep_path)
        run()
        self.assertEqual(blocks(), size)
        self.assertNotIn(already, self.last_run_log())
        # Changed by something else (here: packed again by hand): the record
        # no longer counts, and the packet is appended.
        with zipfile.ZipFile(rep_path, "a") as z:
            z.writestr("NOTE.TXT", "added by hand")
        run()
        self.assertEqual(blocks(), 2 * size)
        self.assertNotIn(already, self.last_run_log())
        # Then it is recorded again.
        run()
        self.assertEqual(blocks(), 2 * size)
        self.assertIn(already, self.last_run_log())

    def test_damaged_block_count(self):
        self.configure(["5,7,Y"])
        rep_path = os.path.join(self.node, "NODEPKT.REP")
        e2e.write_zip(rep_path, {"NODEPKT.MSG": fit(b"NODEPKT", 128)})
        before = e2e.read_file(rep_path)
        bad = header(2, 7, 0)
        dat = e2e.messages_dat(message(1, 7, b"a"), bad, message(3, 7, b"c"), producer=P)
        e2e.write_zip(os.path.join(self.host, "HOSTPKT.QWK"), {"MESSAGES.DAT": dat, "NETFLAGS.DAT": b"\x01"})
        self.assertEqual(self.velk_status("HOSTPKT", "I"), 1, self.out)
        self.assertEqual(self.last_run_log()[-3:], [
            "     ERROR -- Damaged message 2 at block 4: block count 0.",
            "        Execution terminated.",
            "     Exiting with DOS Errorlevel 1"])
        self.assertEqual(e2e.read_file(rep_path), before)
        self.assert_clean(recorded=False)

    def test_no_net_status(self):
        # Without CONTROL.DAT too, as from a hub account whose control files
        # are off: the likely cause and its fix follow the error.
        self.configure(["5,7,Y"])
        hint = ["        Host account probably has its control files turned off:",
                "        turn them on in the account's QWK settings, or ask the host,",
                "        or put 0 CONTROL ON into HOSTPKT.CTL; the next outbound",
                "        run sends it."]
        for control in (False, True):
            with self.subTest(control=control):
                members = {"MESSAGES.DAT": e2e.messages_dat(message(1, 7, b"a"), producer=P)}
                if control:
                    members["CONTROL.DAT"] = e2e.control_dat([(7, "Seven")], bbsid="HOSTPKT")
                e2e.write_zip(os.path.join(self.host, "HOSTPKT.QWK"), members)
                self.assertEqual(self.velk_status("HOSTPKT", "I"), 2, self.out)
                self.assertEqual(self.last_run_log(), [
                    "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
                    "     ERROR!",
                    "        Host packet does not appear to have net status.",
                    "        Execution terminated."] + ([] if control else hint) + [
                    "     Exiting with DOS Errorlevel 2"])
                self.assertFalse(os.path.exists(os.path.join(self.node, "NODEPKT.REP")))

    def test_trailer_net_status(self):
        pairs = [(5, 7, "Y"), (6, 8, "Y")]
        self.configure(["5,7,Y", "6,8,Y"])
        # 128 bytes behind the messages: byte 2 grants the second entry only.
        trailer = b"\0\x01" + b"\0" * 126
        dat = e2e.messages_dat(message(1, 7, b"a"), message(2, 8, b"b"), producer=P) + trailer
        e2e.write_zip(os.path.join(self.host, "HOSTPKT.QWK"), {"MESSAGES.DAT": dat})
        self.assertEqual(self.velk_status("HOSTPKT", "I"), 0, self.out)
        converted, _ = qwk_rules.convert(dat, pairs, True, "HOST SYSOP", "", flags=trailer)
        self.assertEqual(targets(converted), [(b" ", 6, b"b" + CR + b"--- ")])
        self.assertEqual(e2e.zip_members(os.path.join(self.node, "NODEPKT.REP"))["NODEPKT.MSG"],
                         fit(b"NODEPKT", 128) + b"".join(converted))
        self.assertIn("     Conf 7 does not have net status from host", self.last_run_log())

    def test_packet_made_by_other_software(self):
        shutil.copy(os.path.join(e2e.DATA, "VERT.QWK"), os.path.join(self.host, "VERT.QWK"))
        members = e2e.zip_members(os.path.join(self.host, "VERT.QWK"))
        pairs = [(1, 2001, "Y"), (2, 2002, "Y")]
        self.write_config("VERT", ["1,2001,Y", "2,2002,Y"])
        self.assert_exit(self.velk("vert", "i"), 0)
        converted, _ = qwk_rules.convert(members["MESSAGES.DAT"], pairs, True, "HOST SYSOP", "",
                                         flags=members["NETFLAGS.DAT"])
        self.assertEqual(len(converted), 41)
        self.assertEqual({qwk_rules.number(m[1:8]) for m in converted}, {1, 2})
        rep = e2e.zip_members(os.path.join(self.node, "NODEPKT.REP"))
        self.assertEqual(rep["NODEPKT.MSG"], fit(b"NODEPKT", 128) + b"".join(converted))

    def test_packet_refused_by_pkunzip(self):
        # More members than pkunzip takes: it unpacks none of them, not even
        # the messages in front, so the run stops before converting.
        self.configure(["5,7,Y"])
        rep_path = os.path.join(self.node, "NODEPKT.REP")
        e2e.write_zip(rep_path, {"NODEPKT.MSG": fit(b"NODEPKT", 128)})
        before = e2e.read_file(rep_path)
        members = {"MESSAGES.DAT": e2e.messages_dat(message(1, 7, b"x"), producer=P),
                   "NETFLAGS.DAT": b"\x01"}
        members.update(("BLT-%d" % i, b"") for i in range(9999))
        e2e.write_zip(os.path.join(self.host, "HOSTPKT.QWK"), members)
        r = self.velk("HOSTPKT", "I")
        self.assert_exit(r, 1)
        self.assertIn(b"more than 10000 members", r.stderr)
        self.assertIn("     ERROR -- MESSAGES.DAT not found.  Check original .QWK file.",
                      self.last_run_log())
        self.assertEqual(e2e.read_file(rep_path), before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
