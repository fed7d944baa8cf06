#!/usr/bin/env python3
"""End-to-end conversions with the installed velk, pkzip and pkunzip: real ZIP
packets in temporary directories, the REP message file compared byte for byte
with bytes built here from the conversion rules, never from velk's output."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

PREFIX = os.environ.get("VELK_PREFIX", "/usr/local")
BIN = os.path.join(PREFIX, "bin")
VELK = os.path.join(BIN, "velk")
HERE = os.path.dirname(os.path.abspath(__file__))
CR = b"\xe3"
MARK = b" \xfe "


def fit(data, width):
    return data[:width].ljust(width, b" ")


def pad(data):
    return data + b" " * (-len(data) % 128)


def header(number, conference, blocks, status=b" ", to=b"ALL", frm=b"SOMEONE", tag=b" "):
    h = bytearray(b" " * 128)
    h[0:1] = status
    h[1:8] = fit(str(number).encode(), 7)
    h[8:16] = b"03-07-26"
    h[16:21] = b"09:05"
    h[21:46] = fit(to, 25)
    h[46:71] = fit(frm, 25)
    h[71:96] = fit(b"SUBJECT", 25)
    h[116:122] = fit(str(blocks).encode(), 6)
    h[122] = 0xE1
    h[123:125] = struct.pack("<H", conference & 0xFFFF)
    h[127:128] = tag
    return bytes(h)


def message(number, conference, text, **kw):
    body = pad(text)
    return header(number, conference, 1 + len(body) // 128, **kw) + body


def field_value(data):
    s = data.decode("latin-1").lstrip(" ")
    sign = -1 if s[:1] == "-" else 1
    s = s[1:] if s[:1] in "+-" else s
    digits = ""
    for ch in s:
        if not ch.isdigit():
            break
        digits += ch
    return sign * int(digits or "0")


def expected(msg, target, tagline=b"", sysop=b"", nt=False, status=None, g=None):
    """The REP form of one message (header and text blocks) by the rules."""
    h = bytearray(msg[:128])
    text = msg[128:]
    if status is not None:
        h[0:1] = status
    h[1:8] = fit(str(target).encode(), 7)
    h[123:125] = struct.pack("<h", target)
    for lo in (46, 21):
        if h[lo:lo + 25].rstrip(b" \0").upper() == b"SYSOP":
            h[lo:lo + 25] = fit(sysop, 25)
    if g == "in":
        for lo in (46, 21):
            if h[lo:lo + 1] != b"@":
                h[lo:lo + 25] = (b"@" + bytes(h[lo:lo + 25]))[:25]
    elif g == "out":
        for lo in (46, 21):
            if h[lo:lo + 1] == b"@":
                h[lo:lo + 25] = bytes(h[lo + 1:lo + 25]) + b" "
    if not nt:
        tear = (CR + b"---") in (b"   " + text)
        text = text.rstrip(b" \0")
        if not text.endswith(CR):
            text += CR
        if msg[127:128] != b"*":
            text += (MARK if tear else b"--- ") + b"VELK 2.10"
            if tagline:
                text += (b"" if tear else CR) + MARK + tagline
                h[127:128] = b"*"
        if not text.endswith(CR):
            text += CR
        text = pad(text)
    blocks = 1 + len(text) // 128
    if field_value(bytes(h[116:122])) != blocks:
        h[116:122] = fit(str(blocks).encode(), 6)
    return bytes(h) + text


def config(node, host, lines, node_tag=" ;", host_tag=" ;", pack="PKZIP [FILE]",
           unpack="PKUNZIP [FILE]"):
    head = ["nodepkt", "Node Sysop", "Host Sysop", node, host, node_tag, host_tag, pack, unpack]
    return ("\r\n".join(head + lines) + "\r\n").encode("latin-1")


class Conversion(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velk-conv-")
        self.work = os.path.join(self.dir, "bbs")
        self.host = os.path.join(self.dir, "host")
        self.node = os.path.join(self.dir, "node")
        for d in (self.work, self.host, self.node):
            os.makedirs(d)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def zip(self, path, members):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in members.items():
                z.writestr(name, data)

    def members(self, path):
        with zipfile.ZipFile(path) as z:
            return {n: z.read(n) for n in z.namelist()}

    def configure(self, lines, **kw):
        self.write(os.path.join(self.work, "HOSTPKT.CFG"), config(self.node, self.host, lines, **kw))

    def velk(self, *args):
        env = {"PATH": BIN + ":/usr/bin:/bin", "HOME": self.dir}
        r = subprocess.run([VELK, *args], cwd=self.work, env=env, capture_output=True)
        self.out = r.stdout.decode("utf-8")
        return r.returncode

    def log(self):
        data = self.read(os.path.join(self.work, "VELK.LOG")).decode("latin-1")
        lines = data[:-2].split("\r\n")
        starts = [i for i, l in enumerate(lines) if l.startswith("     Command line:")]
        return lines[starts[-1] + 1:]

    def assert_clean(self):
        self.assertEqual(sorted(os.listdir(self.work)), ["HOSTPKT.CFG", "VELK.LOG"])

    def test_inbound(self):
        self.configure(["5,7,C,,Host conf tagline", "6,9,N", "8,11,Y"], host_tag="Default host tag")
        msgs = [
            message(1, 7, b"Hello" + CR, status=b"*", to=b"Sysop"),
            message(2, 7, b"Hi" + CR + b"--- Other 1.0" + CR, status=b"+"),
            message(3, 9, b"private, dropped" + CR, status=b"*"),
            message(4, 9, b"public" + CR),
            message(5, 12, b"unpaired" + CR),
            message(6, 11, b"" , frm=b"SYSOP"),
            message(7, 11, b"tagged" + CR, tag=b"*"),
        ]
        dat = b"P" * 128 + b"".join(msgs)
        self.zip(os.path.join(self.host, "HOSTPKT.QWK"),
                 {"MESSAGES.DAT": dat, "NETFLAGS.DAT": b"\x01\x01\x01\x01", "CONTROL.DAT": b"x\r\n"})
        self.assertEqual(self.velk("HOSTPKT", "I", "/G"), 0, self.out)
        rep = self.members(os.path.join(self.node, "NODEPKT.REP"))
        want = fit(b"NODEPKT", 128)
        want += expected(msgs[0], 5, b"Host conf tagline", b"HOST SYSOP", status=b" ", g="in")
        want += expected(msgs[1], 5, b"Host conf tagline", b"HOST SYSOP", status=b"-", g="in")
        want += expected(msgs[3], 6, b"Default host tag", b"HOST SYSOP", g="in")
        want += expected(msgs[5], 8, b"Default host tag", b"HOST SYSOP", g="in")
        want += expected(msgs[6], 8, b"Default host tag", b"HOST SYSOP", g="in")
        self.assertEqual(list(rep), ["NODEPKT.MSG"])
        self.assertEqual(rep["NODEPKT.MSG"], want)
        self.assertEqual(self.log(), [
            "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
            "     Packet net status verified",
            "       QWK Conf    7 --> REP Conf    5   Messages: 2 ",
            "       QWK Conf    9 --> REP Conf    6   Messages: 1 ",
            "       QWK Conf   12 --> REP Conf   -1   Messages: 0 ",
            "       QWK Conf   11 --> REP Conf    8   Messages: 2 ",
            "     Total messages: 5",
            "     Exiting with DOS Errorlevel 0"])
        self.assertIn("Creating NODEPKT.MSG -- Processing conference 11\nTotal messages: 5\n", self.out)
        self.assertIn("Packing %s\\NODEPKT.REP ... Done\n\nConversion completed.\n" % self.node.upper(),
                      self.out)
        self.assert_clean()

    def test_outbound_nt_and_the_earlier_rep(self):
        self.configure(["5,7,Y,Node tag"])
        first = message(1, 5, b"@Joe's first" + CR, to=b"@HOST")
        self.zip(os.path.join(self.node, "NODEPKT.QWK"), {"MESSAGES.DAT": b"P" * 128 + first})
        self.assertEqual(self.velk("HOSTPKT", "O", "/G", "/NT"), 0, self.out)
        rep_path = os.path.join(self.host, "HOSTPKT.REP")
        msg1 = fit(b"HOSTPKT", 128) + expected(first, 7, nt=True, g="out")
        self.assertEqual(self.members(rep_path)["HOSTPKT.MSG"], msg1)
        # The next run finds the REP packet waiting and appends to it.
        second = message(1, 5, b"second" + CR, frm=b"sysop")
        self.zip(os.path.join(self.node, "NODEPKT.QWK"), {"MESSAGES.DAT": b"P" * 128 + second})
        self.assertEqual(self.velk("HOSTPKT", "O"), 0, self.out)
        self.assertEqual(self.members(rep_path)["HOSTPKT.MSG"],
                         msg1 + expected(second, 7, b"Node tag", b"NODE SYSOP"))
        self.assertEqual(self.log()[1], "     Pre-existing %s\\HOSTPKT.REP file found." % self.host.upper())
        self.assert_clean()

    def test_failed_pack(self):
        for earlier in (False, True):
            with self.subTest(earlier=earlier):
                self.configure(["5,7,Y"], pack="false [FILE]")
                rep_path = os.path.join(self.node, "NODEPKT.REP")
                if earlier:
                    self.zip(rep_path, {"NODEPKT.MSG": fit(b"NODEPKT", 128)})
                    before = self.read(rep_path)
                self.zip(os.path.join(self.host, "HOSTPKT.QWK"),
                         {"MESSAGES.DAT": b"P" * 128 + message(1, 7, b"x"), "NETFLAGS.DAT": b"\x01"})
                self.assertEqual(self.velk("HOSTPKT", "I"), 0, self.out)
                self.assertIn("... Not successful\n\nConversion completed.\n", self.out)
                self.assertEqual(self.log()[-2], "     Conversion not successful.")
                if earlier:
                    self.assertEqual(self.read(rep_path), before)
                else:
                    self.assertFalse(os.path.exists(rep_path))
                self.assert_clean()

    def test_damaged_block_count(self):
        self.configure(["5,7,Y"])
        rep_path = os.path.join(self.node, "NODEPKT.REP")
        self.zip(rep_path, {"NODEPKT.MSG": fit(b"NODEPKT", 128)})
        before = self.read(rep_path)
        bad = header(2, 7, 0)
        dat = b"P" * 128 + message(1, 7, b"a") + bad + message(3, 7, b"c")
        self.zip(os.path.join(self.host, "HOSTPKT.QWK"), {"MESSAGES.DAT": dat, "NETFLAGS.DAT": b"\x01"})
        self.assertEqual(self.velk("HOSTPKT", "I"), 1, self.out)
        self.assertEqual(self.log()[-3:], [
            "     ERROR -- Damaged message 2 at block 4: block count 0.",
            "        Execution terminated.",
            "     Exiting with DOS Errorlevel 1"])
        self.assertEqual(self.read(rep_path), before)
        self.assert_clean()

    def test_no_net_status(self):
        self.configure(["5,7,Y"])
        self.zip(os.path.join(self.host, "HOSTPKT.QWK"), {"MESSAGES.DAT": b"P" * 128 + message(1, 7, b"a")})
        self.assertEqual(self.velk("HOSTPKT", "I"), 2, self.out)
        self.assertEqual(self.log(), [
            "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
            "     ERROR!",
            "        Host packet does not appear to have net status.",
            "        Execution terminated.",
            "     Exiting with DOS Errorlevel 2"])
        self.assertFalse(os.path.exists(os.path.join(self.node, "NODEPKT.REP")))

    def test_trailer_net_status(self):
        self.configure(["5,7,Y", "6,8,Y"])
        msgs = [message(1, 7, b"a"), message(2, 8, b"b")]
        # 128 bytes behind the messages: byte 2 grants the second entry only.
        dat = b"P" * 128 + b"".join(msgs) + b"\0\x01" + b"\0" * 126
        self.zip(os.path.join(self.host, "HOSTPKT.QWK"), {"MESSAGES.DAT": dat})
        self.assertEqual(self.velk("HOSTPKT", "I"), 0, self.out)
        self.assertEqual(self.members(os.path.join(self.node, "NODEPKT.REP"))["NODEPKT.MSG"],
                         fit(b"NODEPKT", 128) + expected(msgs[1], 6))
        self.assertIn("     Conf 7 does not have net status from host", self.log())

    def test_packet_made_by_other_software(self):
        shutil.copy(os.path.join(HERE, "..", "data", "real", "VERT.QWK"), os.path.join(self.host, "VERT.QWK"))
        dat = self.members(os.path.join(self.host, "VERT.QWK"))["MESSAGES.DAT"]
        self.write(os.path.join(self.work, "VERT.CFG"),
                   config(self.node, self.host, ["1,2001,Y", "2,2002,Y"]))
        env = {"PATH": BIN + ":/usr/bin:/bin", "HOME": self.dir}
        r = subprocess.run([VELK, "vert", "i"], cwd=self.work, env=env, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout.decode("utf-8"))
        want = fit(b"NODEPKT", 128)
        at, count = 128, 0
        while at < len(dat):
            blocks = field_value(dat[at + 116:at + 122])
            msg = dat[at:at + 128 * blocks]
            conf = struct.unpack("<H", dat[at + 123:at + 125])[0]
            want += expected(msg, 1 if conf == 2001 else 2, sysop=b"HOST SYSOP")
            at += 128 * blocks
            count += 1
        self.assertEqual(count, 41)
        rep = self.members(os.path.join(self.node, "NODEPKT.REP"))
        self.assertEqual(rep["NODEPKT.MSG"], want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
