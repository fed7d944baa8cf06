#!/usr/bin/env python3
"""Real packets made by other BBS software through the installed velk, with
the default pkzip/pkunzip, checked message by message against the rules."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import qwk_rules  # noqa: E402
from e2e_support import DATA, read_member, write_zip, zip_members  # noqa: E402


class RealPackets(e2e.PacketDirTestCase):
    dir_prefix = "velk-real-"

    def walk_log(self):
        """The log lines between the direction line and the total."""
        lines = self.log()
        start = next(i for i, l in enumerate(lines) if "Packet net status verified" in l or "--> HOST" in l)
        end = next(i for i, l in enumerate(lines) if l.startswith("     Total messages: "))
        return lines[start + 1:end], lines

    def assert_rep(self, rep_path, name, expected, earlier=b""):
        msg = read_member(rep_path, ".MSG")
        self.assertEqual(len(msg) % 128, 0)
        if earlier:
            self.assertEqual(msg[:len(earlier)], earlier)
            got = msg[len(earlier):]
        else:
            self.assertEqual(msg[:128], name.encode().ljust(128))
            got = msg[128:]
        pos = 0
        for i, want in enumerate(expected):
            self.assertEqual(got[pos:pos + len(want)], want, "message %d" % (i + 1))
            pos += len(want)
        self.assertEqual(pos, len(got), "no more than the expected messages")
        self.assertEqual(os.listdir(self.work).count("VELKQWK") + os.listdir(self.work).count("VELKREP"), 0)

    # 1. The hub packet, inbound, both conferences paired, then 2002 unpaired.
    def test_vert_inbound(self):
        shutil.copy(os.path.join(DATA, "VERT.QWK"), self.host)
        data = zip_members(os.path.join(DATA, "VERT.QWK"))["MESSAGES.DAT"]
        flags = zip_members(os.path.join(DATA, "VERT.QWK"))["NETFLAGS.DAT"]
        self.assertEqual(len(flags), 4014)
        for pairs, count in (([(1, 2001, "Y"), (2, 2002, "Y")], 41), ([(7, 2001, "N")], 31)):
            with self.subTest(pairs=pairs):
                rep = os.path.join(self.node, "NODE.REP")
                e2e.discard(rep)
                self.clear_log()
                self.write_config("VERT", pairs, host_sysop="digital man")
                r = self.velk("vert", "i")
                self.assert_exit(r, 0)
                expected, walk = qwk_rules.convert(data, pairs, True, "DIGITAL MAN", "", flags=flags)
                self.assertEqual(len(expected), count)
                for m in expected:
                    self.assertEqual(m[127], ord("*"))
                    self.assertEqual(m[128:].count(b"VELK 2.10"), 0)  # no second tear line
                    target = qwk_rules.number(m[1:8])
                    self.assertEqual(int.from_bytes(m[123:125], "little"), target)
                    self.assertIn(target, [p[0] for p in pairs])
                self.assert_rep(rep, "NODE", expected)
                got_walk, lines = self.walk_log()
                self.assertEqual(got_walk, walk)
                self.assertIn("     Packet net status verified", lines)
                total = lines.index("     Total messages: %d" % count)
                # Then one line per conference and reason for what stayed behind.
                held = [int(re.match(r"     Conf -?\d+: (\d+) messages? not sent: "
                                     r"(no conference line|no net status from host|private, rule N"
                                     r"|vote)$", line).group(1)) for line in lines[total + 1:-1]]
                self.assertEqual(count + sum(held), sum(1 for _ in qwk_rules.messages(data)))
                self.assertEqual(lines[-1], "     Exiting with DOS Errorlevel 0")

    def test_vert_flag_is_taken_at_the_map_position(self):
        members = zip_members(os.path.join(DATA, "VERT.QWK"))
        # Byte 2 off, bytes 2001 and 2002 on: 2002, second in the map, is refused.
        members["NETFLAGS.DAT"] = b"\x01\x00" + b"\x01" * 4012
        write_zip(os.path.join(self.host, "VERT.QWK"), members)
        pairs = [(1, 2001, "Y"), (2, 2002, "Y")]
        self.write_config("VERT", pairs)
        r = self.velk("VERT", "I")
        self.assertEqual(r.returncode, 0)
        expected, walk = qwk_rules.convert(members["MESSAGES.DAT"], pairs, True, "HOST SYSOP", "",
                                           flags=members["NETFLAGS.DAT"])
        self.assertEqual(len(expected), 31)
        self.assertEqual(sum("Conf 2002 does not have net status from host" in l for l in walk), 10)
        self.assert_rep(os.path.join(self.node, "NODE.REP"), "NODE", expected)
        self.assertEqual(self.walk_log()[0], walk)

    # 2. Net status behind the messages instead of NETFLAGS.DAT, or none at all.
    def test_vert_trailer_net_status(self):
        members = zip_members(os.path.join(DATA, "VERT.QWK"))
        del members["NETFLAGS.DAT"]
        data = members["MESSAGES.DAT"]
        pairs = [(1, 2001, "Y"), (2, 2002, "Y")]
        one = b"\x01\x00" + b"\x00" * 126          # flags 1 on, 2 off
        two_near = b"\x00" * 128                    # flags 129 to 256
        two_far = b"\x00\x01" + b"\x00" * 126       # flags 1 to 128: 1 off, 2 on
        for trailer, flags, count in ((one, one, 31), (two_near + two_far, two_far + two_near, 10)):
            with self.subTest(blocks=len(trailer) // 128):
                members["MESSAGES.DAT"] = data + trailer
                write_zip(os.path.join(self.host, "VERT.QWK"), members)
                rep = os.path.join(self.node, "NODE.REP")
                e2e.discard(rep)
                self.clear_log()
                self.write_config("VERT", pairs)
                r = self.velk("VERT", "I")
                self.assertEqual(r.returncode, 0)
                expected, walk = qwk_rules.convert(data + trailer, pairs, True, "HOST SYSOP", "", flags=flags)
                self.assertEqual(len(expected), count)
                self.assert_rep(rep, "NODE", expected)
                self.assertEqual(self.walk_log()[0], walk)

    def test_vert_under_another_name_is_warned_of(self):
        # The hub's QWK ID is VERT (CONTROL.DAT line 5): a configuration that
        # names its packet otherwise makes REP packets the hub refuses.
        warning = ["WARNING!  The hub's QWK ID is VERT, not the host packet name.",
                   "The hub will refuse REP packets named otherwise."]
        for name in ("WRONG", "vert"):
            with self.subTest(name=name):
                shutil.copy(os.path.join(DATA, "VERT.QWK"), os.path.join(self.host, name + ".QWK"))
                self.write_config(name, ["1,2001,Y", "2,2002,Y"])
                r = self.velk(name, "i")
                self.assert_exit(r, 0)
                out = r.stdout.decode("utf-8").split("\n")
                lines = self.log()
                for line in warning:
                    self.assertEqual(line in out, name == "WRONG")
                    self.assertEqual("     " + line in lines, name == "WRONG")
                os.remove(os.path.join(self.node, "NODE.REP"))
                self.clear_log()

    def test_vert_without_net_status(self):
        members = zip_members(os.path.join(DATA, "VERT.QWK"))
        del members["NETFLAGS.DAT"]
        write_zip(os.path.join(self.host, "VERT.QWK"), members)
        before = os.path.join(self.node, "NODE.REP")
        e2e.write_file(before, b"an earlier REP packet")
        self.write_config("VERT", [(1, 2001, "Y")])
        r = self.velk("VERT", "I")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(self.log()[-4:], ["     ERROR!", "        Host packet does not appear to have net status.",
                                           "        Execution terminated.", "     Exiting with DOS Errorlevel 2"])
        self.assertEqual(e2e.read_file(before), b"an earlier REP packet")

    # 3. The small packets of the other programs, both directions.
    def test_other_programs_packets(self):
        cases = [("DEMO1", [(5, 0, "Y")]), ("MULTICNF", [(3, 0, "C"), (4, 1, "Y")]),
                 ("ANSI_DEMO", [(1, 0, "C")]), ("VISION3", [(9, 1, "Y")]), ("TESTBBS", [(2, 1, "Y"), (3, 0, "N")])]
        for name, host_pairs in cases:
            members = zip_members(os.path.join(DATA, name + ".QWK"))
            data = members["MESSAGES.DAT"]
            for inbound in (True, False):
                with self.subTest(packet=name, inbound=inbound):
                    for d in (self.host, self.node):
                        for f in os.listdir(d):
                            os.remove(os.path.join(d, f))
                    self.clear_log()
                    if inbound:
                        # As a hub sends it: with a NETFLAGS.DAT granting every position.
                        with_flags = dict(members, **{"NETFLAGS.DAT": b"\x01" * 8})
                        write_zip(os.path.join(self.host, "HOST.QWK"), with_flags)
                        pairs = host_pairs
                        self.write_config("HOST", pairs)
                        r = self.velk("HOST", "I")
                        rep, rep_name = os.path.join(self.node, "NODE.REP"), "NODE"
                        flags = b"\x01" * 8
                    else:
                        shutil.copy(os.path.join(DATA, name + ".QWK"), os.path.join(self.node, "NODE.QWK"))
                        pairs = [(h, n, rule) for (n, h, rule) in host_pairs]  # the node numbers the packet uses
                        self.write_config("HOST", pairs)
                        r = self.velk("HOST", "O")
                        rep, rep_name = os.path.join(self.host, "HOST.REP"), "HOST"
                        flags = None
                    self.assert_exit(r, 0)
                    expected, walk = qwk_rules.convert(
                        data, pairs, inbound, "HOST SYSOP" if inbound else "NODE SYSOP", "", flags=flags)
                    self.assertGreater(len(expected), 0)
                    self.assert_rep(rep, rep_name, expected)

    def test_other_programs_inbound_without_net_status(self):
        shutil.copy(os.path.join(DATA, "VISION3.QWK"), os.path.join(self.host, "HOST.QWK"))
        self.write_config("HOST", [(9, 1, "Y")])
        self.assertEqual(self.velk("HOST", "I").returncode, 2)

    def test_pre_existing_rep_is_appended_to(self):
        earlier = read_member(os.path.join(DATA, "VISION3.REP"), ".MSG")
        shutil.copy(os.path.join(DATA, "VISION3.REP"), os.path.join(self.host, "VISION3.REP"))
        shutil.copy(os.path.join(DATA, "VISION3.QWK"), os.path.join(self.node, "NODE.QWK"))
        pairs = [(1, 7, "Y")]
        self.write_config("VISION3", pairs, node_tag="Sent through the bridge")
        r = self.velk("VISION3", "O")
        self.assert_exit(r, 0)
        data = zip_members(os.path.join(DATA, "VISION3.QWK"))["MESSAGES.DAT"]
        expected, _ = qwk_rules.convert(data, pairs, False, "NODE SYSOP", "Sent through the bridge")
        self.assertEqual(len(expected), 2)
        self.assertIn(b"\xe3 \xfe Sent through the bridge\xe3", expected[0])
        self.assert_rep(os.path.join(self.host, "VISION3.REP"), "VISION3", expected, earlier=earlier)
        lines = self.log()
        self.assertIn("     Pre-existing %s\\VISION3.REP file found." % self.host.upper(), lines)

    # 4b. The hubs' HEADERS.DAT: a real hub's packet, then a Go BBS's packet
    # into the same REP packet, whose sections are appended behind.
    def test_hub_headers_reach_the_node_whole(self):
        shutil.copy(os.path.join(DATA, "SYNCHUB-HEADERS.QWK"), os.path.join(self.host, "SYNCHUB.QWK"))
        self.write_config("SYNCHUB", [(1, 2001, "Y"), (2, 2002, "Y"), (3, 2003, "Y")])
        r = self.velk("SYNCHUB", "I")
        self.assert_exit(r, 0)
        rep = os.path.join(self.node, "NODE.REP")
        members = zip_members(rep)
        self.assertEqual(sorted(members), ["HEADERS.DAT", "NODE.MSG"])  # no VOTING.DAT
        headers = members["HEADERS.DAT"]
        sections = headers.split(b"\r\n\r\n")
        self.assertEqual(sections[-1], b"")
        self.assertEqual([s.split(b"\r\n")[0] for s in sections[:-1]], [b"[80]", b"[180]", b"[280]"])
        tech = sections[1].split(b"\r\n")
        self.assertEqual(tech[1], b"Utf8 = false")
        self.assertIn(b"Subject: This subject is definitely longer than twenty-five characters", tech)
        self.assertIn(b"To: All the Tech Readers", tech)
        self.assertIn(b"Message-ID: <6B3AB9B7.1.test-tech@SYNCHUB>", tech)
        # The hub's sysop is "Sysop": the same rule as in the 25-byte field.
        self.assertIn(b"Sender: HOST SYSOP", tech)
        self.assertEqual(tech[-1], b"Conference: 2")
        chat = sections[2].split(b"\r\n")
        self.assertEqual(chat[1], b"Utf8 = true")
        self.assertIn("Subject: Grüße aus Köln – naïve café".encode(), chat)
        lines = self.last_run_log()
        self.assertIn("     HEADERS.DAT: 3 sections carried", lines)
        self.assertIn("     Conf 2001: 2 messages not sent: vote", lines)
        # The Go BBS's packet next, into the pending REP packet: its From is
        # the Sender, the earlier sections stay as they were.
        members = zip_members(os.path.join(DATA, "TESTBBS.QWK"))
        write_zip(os.path.join(self.host, "TESTBBS.QWK"), dict(members, **{"NETFLAGS.DAT": b"\x01" * 8}))
        self.write_config("TESTBBS", [(4, 1, "Y")])
        self.assert_exit(self.velk("TESTBBS", "I"), 0)
        after = zip_members(rep)["HEADERS.DAT"]
        self.assertEqual(after[:len(headers)], headers)
        self.assertEqual(after[len(headers):],
                         b"[380]\r\nUtf8 = false\r\nMessage-ID: <4.1@testbbs>\r\n"
                         b"Subject: This is a very long subject!!!\r\nTo: All\r\nSender: Felonius\r\n"
                         b"WhenWritten: 20260701024415+0000  1000\r\nConference: 4\r\n\r\n")

    # 5. Archives across tools.
    def test_archives_across_tools(self):
        vert = os.path.join(DATA, "VERT.QWK")
        pairs = [(1, 2001, "Y"), (2, 2002, "N")]
        src = os.path.join(self.dir, "src")
        os.makedirs(src)
        subprocess.run(["unzip", "-q", vert, "-d", src], check=True)
        results = {}
        # Pack through Info-ZIP with a small wrapper: zip -j ARCHIVE *, then
        # remove the packed files, as "PKZIP -m" would.
        zipwrap = os.path.join(self.dir, "zipwrap")
        with open(zipwrap, "w") as f:
            f.write('#!/bin/sh\nset -e\nzip -q -j "$1" $(ls | grep -v -x -F "$(basename "$1")")\n')
        os.chmod(zipwrap, 0o755)
        makers = {
            "pkzip": ("PKZIP -m [FILE]", "PKUNZIP [FILE]", None),
            "zip": ("PKZIP -m [FILE]", "PKUNZIP [FILE]", ["zip", "-q", "-j"]),
            "7z": ("PKZIP -m [FILE]", "PKUNZIP [FILE]", ["7z", "a", "-tzip", "-bd", "-bso0"]),
            "7z-format": ("PKZIP -m [FILE]", "PKUNZIP [FILE]", ["7z", "a", "-t7z", "-bd", "-bso0"]),
            "info-zip": (zipwrap + " [FILE]", "unzip -o -q [FILE]", ["zip", "-q", "-j"]),
        }
        for label, (pack, unpack, maker) in makers.items():
            with self.subTest(tools=label):
                packet = os.path.join(self.host, "VERT.QWK")
                e2e.discard(packet)
                if maker is None:
                    shutil.copy(vert, packet)
                else:
                    files = sorted(os.path.join(src, n) for n in os.listdir(src))
                    subprocess.run(maker + [packet] + files, check=True, capture_output=True)
                rep = os.path.join(self.node, "NODE.REP")
                e2e.discard(rep)
                self.write_config("VERT", pairs, pack=pack, unpack=unpack)
                r = self.velk("VERT", "I")
                self.assert_exit(r, 0)
                t = subprocess.run(["unzip", "-t", rep], capture_output=True)
                self.assertEqual(t.returncode, 0, t.stdout.decode())
                results[label] = read_member(rep, ".MSG")
        first = results["pkzip"]
        self.assertEqual(len(qwk_rules.messages(first)), 41)
        for label, msg in results.items():
            self.assertEqual(msg, first, label)


if __name__ == "__main__":
    unittest.main(verbosity=2)
