#!/usr/bin/env python3
"""velk as cron runs it, unattended: relative and Linux paths, runs started
together in one directory, hostile links in a packet, runs killed at every
phase, and a disk that fills up. A REP packet that was there before is always
either exactly as it was or a whole packet of the old messages followed by
the new ones, its HEADERS.DAT always in step with its message file."""

import io
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import hub_layout  # noqa: E402
import qwk_rules  # noqa: E402
from qwk_rules import fit  # noqa: E402

CR = b"\xe3"
PAIRS = [(5, 7, "Y")]
LOCKED = b"velk: another run is working in this directory; nothing done\n"


def node_messages(count, size, seed):
    """A node MESSAGES.DAT of count messages in conference 5 with texts of
    about size bytes that do not compress."""
    rng = random.Random(seed)
    letters = b"abcdefghij KLMNOP"
    table = bytes(letters[i % len(letters)] for i in range(256))
    msgs = []
    for i in range(count):
        text = rng.randbytes(size).translate(table) + CR
        msgs.append(e2e.qwk_message(i + 1, 5, text))
    return e2e.messages_dat(*msgs)


def converted(dat):
    """The REP messages an outbound run makes of dat."""
    out, _ = qwk_rules.convert(dat, PAIRS, False, "NODE SYSOP", "")
    return b"".join(out)


def rep_message_file(path):
    return e2e.read_member(path, "HOSTPKT.MSG")


def raw_member(path, name):
    """A member's data as the archive holds it, compressed."""
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        local = f.read(30)
        start = info.header_offset + 30 + int.from_bytes(local[26:28], "little") + \
            int.from_bytes(local[28:30], "little")
        f.seek(start)
        return f.read(info.compress_size)


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


class Unattended(e2e.PacketDirTestCase):
    dir_prefix = "velk-cron-"
    config_defaults = {"comment": None, "node_name": "nodepkt", "node_tag": " ;", "host_tag": " ;",
                       "pack": "PKZIP -m [FILE]", "conferences": ["5,7,Y"]}

    def setUp(self):
        super().setUp()
        self.rep = os.path.join(self.host, "HOSTPKT.REP")
        self.qwk = os.path.join(self.node, "NODEPKT.QWK")

    def node_packet(self, dat):
        """The node's packet of dat, with a section for each message."""
        e2e.write_zip(self.qwk, {"MESSAGES.DAT": dat, "CONTROL.DAT": b"x\r\n",
                                 "HEADERS.DAT": hub_layout.headers_for(dat)})

    def old_rep(self, seed=1):
        """A REP packet of an earlier run; returns its message file."""
        self.write_config("HOSTPKT")
        self.node_packet(node_messages(3, 300, seed))
        r = self.velk("HOSTPKT", "O")
        self.assert_exit(r, 0)
        return rep_message_file(self.rep)

    def assert_old_or_whole(self, old_bytes, old_msg, new_msg):
        """The REP packet is the old one byte for byte or holds the old
        messages and then the new ones; returns its message file."""
        data = e2e.read_file(self.rep)
        self.assert_reps_whole()
        if data == old_bytes:
            return old_msg
        msg = rep_message_file(self.rep)
        self.assertEqual(msg, old_msg + new_msg)
        # The new sections follow the earlier ones, which stay as they were.
        with zipfile.ZipFile(io.BytesIO(old_bytes)) as z:
            old_headers = z.read("HEADERS.DAT")
        self.assertTrue(e2e.read_member(self.rep, "HEADERS.DAT").startswith(old_headers))
        return msg

    def own_programs(self):
        """A copy of velk with pkunzip beside it, and the pkzip script the
        test writes there: velk takes them for the package's own archivers
        (they are in its own directory) and appends with that pkzip.
        Returns the script's path and a function running the copy."""
        bindir = os.path.join(self.dir, "own", "bin")
        os.makedirs(bindir)
        velk = os.path.join(bindir, "velk")
        shutil.copy2(e2e.program("velk"), velk)
        os.symlink(e2e.program("pkunzip"), os.path.join(bindir, "pkunzip"))

        def run(*args):
            return subprocess.run([velk, *args], cwd=self.work, env=e2e.program_env(self.dir),
                                  capture_output=True)
        return os.path.join(bindir, "pkzip"), run

    def test_relative_and_slash_ended_paths(self):
        # From the start directory: up and over with "/" at the end, and a
        # "\" path without one.
        self.write_config("HOSTPKT", node_path="../node/", host_path="..\\host")
        dat = node_messages(2, 200, 5)
        self.node_packet(dat)
        r = self.velk("HOSTPKT", "O")
        self.assert_exit(r, 0)
        out = r.stdout.decode("utf-8")
        self.assertIn("Unpacking ../NODE/NODEPKT.QWK ...\n", out)
        self.assertIn("Packing ..\\HOST\\HOSTPKT.REP ... Done", out)
        self.assertEqual(rep_message_file(self.rep), fit(b"HOSTPKT", 128) + converted(dat))
        # The next run finds the packet it made and appends to it.
        second = node_messages(1, 200, 6)
        self.node_packet(second)
        r = self.velk("HOSTPKT", "O")
        self.assert_exit(r, 0)
        self.assertEqual(self.last_run_log()[1], "     Pre-existing ..\\HOST\\HOSTPKT.REP file found.")
        self.assertEqual(rep_message_file(self.rep),
                         fit(b"HOSTPKT", 128) + converted(dat) + converted(second))
        self.assertEqual(sorted(os.listdir(self.work)), ["HOSTPKT.CFG", "VELK.LOG", "VELKCNT.DAT",
                                                         "VELKSEEN.DAT"])

    def test_runs_started_together_take_turns(self):
        slow = os.path.join(self.dir, "slowunzip")
        # Long enough that every run of a round starts while the first works.
        write_script(slow, 'sleep 0.5\nexec "%s" "$@"\n' % e2e.program("pkunzip"))
        self.write_config("HOSTPKT", unpack=slow + " [FILE]")
        dat = node_messages(4, 500, 7)
        self.node_packet(dat)
        ended = []
        for _ in range(3):
            runs = [subprocess.Popen([e2e.program("velk"), "HOSTPKT", "O"], cwd=self.work,
                                     env=e2e.program_env(self.dir), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE) for _ in range(4)]
            for p in runs:
                out, err = p.communicate(timeout=e2e.WAIT_SECONDS)
                ended.append(p.returncode)
                if p.returncode == 1:
                    self.assertEqual(err, LOCKED)
                    self.assertIn("ERROR: Another run of VELK or VELKCFG is working in this directory.",
                                  out.decode("utf-8"))
                else:
                    self.assertEqual(p.returncode, 0, out + err)
        self.assertGreaterEqual(ended.count(0), 3)
        self.assertGreaterEqual(ended.count(1), 3)
        # One whole block for each run that took the lock, none for the
        # others; each block that converted added the messages once.
        blocks = []
        for line in self.log():
            if line == "=" * 45:
                blocks.append([])
            blocks[-1].append(line)
        self.assertEqual(len(blocks), ended.count(0))
        done = sum("     Total messages: 4" in block for block in blocks)
        self.assertGreaterEqual(done, 1)
        self.assertEqual(rep_message_file(self.rep), fit(b"HOSTPKT", 128) + converted(dat) * done)
        for block in blocks:
            self.assertTrue(block[1].startswith("Date: "), block)
            self.assertEqual(block[2], '     Command line: "HOSTPKT O"')
            self.assertEqual(block[-1], "     Exiting with DOS Errorlevel 0")
            self.assertEqual([l for l in block if l.startswith("Date: ")], [block[1]], block)

    def zip_with_link(self, path, members, link_name, target):
        """A ZIP packet of members plus a symbolic link, as unzip restores it."""
        e2e.write_zip(path, members)
        with zipfile.ZipFile(path, "a") as z:
            info = zipfile.ZipInfo(link_name)
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            z.writestr(info, target)

    def test_links_in_the_work_directories_count_as_no_file(self):
        unzip = shutil.which("unzip")
        if unzip is None:
            self.skipTest("unzip is not installed")
        self.write_config("HOSTPKT", unpack=unzip + " -o [FILE]")
        secret = os.path.join(self.dir, "secret.dat")
        e2e.write_file(secret, node_messages(2, 100, 3))
        self.zip_with_link(self.qwk, {"CONTROL.DAT": b"x\r\n"}, "MESSAGES.DAT", secret)
        r = self.velk("HOSTPKT", "O")
        self.assert_exit(r, 1)
        self.assertEqual(self.last_run_log()[-2],
                         "     ERROR -- MESSAGES.DAT not found.  Check original .QWK file.")
        self.assertFalse(os.path.exists(self.rep))

        # An earlier REP packet whose message file is a link: nothing is
        # appended to what it points to, and the packet stays as it was.
        victim = os.path.join(self.dir, "victim")
        e2e.write_file(victim, b"not a message file")
        self.zip_with_link(self.rep, {"OTHER.TXT": b"x"}, "HOSTPKT.MSG", victim)
        before = e2e.read_file(self.rep)
        self.node_packet(node_messages(2, 100, 4))
        r = self.velk("HOSTPKT", "O")
        self.assert_exit(r, 1)
        self.assertIn("     ERROR -- %s\\HOSTPKT.REP could not be unpacked." % self.host.upper(),
                      self.last_run_log())
        self.assertEqual(e2e.read_file(victim), b"not a message file")
        self.assertEqual(e2e.read_file(self.rep), before)

        # Inbound: net status from a linked NETFLAGS.DAT is no net status.
        os.remove(self.rep)
        grants = os.path.join(self.dir, "grants")
        e2e.write_file(grants, b"\x01" * 16)
        self.zip_with_link(os.path.join(self.host, "HOSTPKT.QWK"),
                           {"MESSAGES.DAT": e2e.messages_dat(e2e.qwk_message(1, 7, b"x" + CR))},
                           "NETFLAGS.DAT", grants)
        r = self.velk("HOSTPKT", "I")
        self.assert_exit(r, 2)
        self.assertIn("        Host packet does not appear to have net status.", self.last_run_log())

    def test_killed_at_every_phase(self):
        pkzip, pkunzip = e2e.program("pkzip"), e2e.program("pkunzip")
        # Each case: a pack and an unpack command that kill velk ($PPID) or
        # the archiver at one phase of a run that has an earlier REP packet.
        unpack_kill_velk_qwk = ('case "$1" in *.REP) ;; *) kill -9 $PPID; sleep 0.1;; esac\n'
                                'exec "%s" "$@"\n' % pkunzip)
        unpack_kill_velk_rep = ('"%s" "$@"; case "$1" in *.REP) kill -9 $PPID;; esac\n' % pkunzip)
        unpack_killed_qwk = 'case "$1" in *.REP) ;; *) kill -9 $$;; esac\nexec "%s" "$@"\n' % pkunzip
        unpack_killed_rep = 'case "$1" in *.REP) kill -9 $$;; esac\nexec "%s" "$@"\n' % pkunzip
        pack_kill_velk_before = 'kill -9 $PPID\nsleep 0.1\nexec "%s" "$@"\n' % pkzip
        pack_killed_midway = '"%s" "$@" & sleep 0.03; kill -9 $!; wait\n' % pkzip
        pack_kill_velk_midway = '"%s" "$@" & sleep 0.03; kill -9 $PPID; wait\n' % pkzip
        pack_kill_velk_after = '"%s" "$@"; kill -9 $PPID\n' % pkzip
        cases = [("unpack", unpack_kill_velk_qwk), ("unpack", unpack_kill_velk_rep),
                 ("unpack", unpack_killed_qwk), ("unpack", unpack_killed_rep),
                 ("pack", pack_kill_velk_before), ("pack", pack_killed_midway),
                 ("pack", pack_kill_velk_midway), ("pack", pack_kill_velk_after)]
        # New messages large enough that packing takes a while.
        new_dat = node_messages(300, 6000, 11)
        new_msg = converted(new_dat)
        # And velk with its archiver killed from outside at points spread
        # over a whole run, whatever it does then.
        self.old_rep()
        old_raw = {n: raw_member(self.rep, n) for n in ("HOSTPKT.MSG", "HEADERS.DAT")}
        self.node_packet(new_dat)
        start = time.monotonic()
        self.assert_exit(self.velk("HOSTPKT", "O"), 0)
        took = time.monotonic() - start
        # The usual commands append: each member's earlier stream goes on, so
        # the kills below land in the append as well as in the unpack.
        for name, raw in old_raw.items():
            self.assertTrue(raw_member(self.rep, name).startswith(raw[:-2]), name)
        cases += [("delay", took * f) for f in (0.05, 0.3, 0.6, 0.9)]
        # velk alone killed or stopped at random points, its archiver left
        # running (as `timeout` or a sysop's kill does).
        rng = random.Random(20)
        cases += [(kind, took * rng.uniform(0.02, 1.0))
                  for kind in ("kill-velk", "term-velk") for _ in range(6)]
        for n, (kind, how) in enumerate(cases):
            with self.subTest(case=n):
                discard(self.rep)
                shutil.rmtree(self.work)
                os.makedirs(self.work)
                old_msg = self.old_rep(seed=n)
                old_bytes = e2e.read_file(self.rep)
                self.node_packet(new_dat)
                script = os.path.join(self.dir, "archiver%d" % n)
                if kind in ("delay", "kill-velk", "term-velk"):
                    self.write_config("HOSTPKT")
                    # velk and the archiver it runs, in a process group of their own.
                    p = subprocess.Popen([e2e.program("velk"), "HOSTPKT", "O"], cwd=self.work,
                                         env=e2e.program_env(self.dir), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
                    time.sleep(how)
                    if kind == "delay":
                        os.killpg(p.pid, signal.SIGKILL)
                    else:
                        p.send_signal(signal.SIGKILL if kind == "kill-velk" else signal.SIGTERM)
                    status = p.wait()
                    if kind == "term-velk":
                        # Stopped cleanly, or done before the signal came.
                        self.assertIn(status, (0, 1))
                    # An archiver that outlived velk finishes first.
                    wait_for_group(p.pid)
                else:
                    write_script(script, how)
                    command = script + " [FILE]"
                    self.write_config("HOSTPKT", **{kind: command})
                    self.velk("HOSTPKT", "O")
                msg = self.assert_old_or_whole(old_bytes, old_msg, new_msg)
                # The next run, with the usual commands, converts normally:
                # it appends the packet, unless the killed run had packed it
                # whole and recorded it, when nothing may be appended.
                self.write_config("HOSTPKT")
                before = e2e.read_file(self.rep)
                r = self.velk("HOSTPKT", "O")
                self.assert_exit(r, 0)
                # A packet in the REP packet is never appended again: it is
                # there exactly once.
                if msg == old_msg + new_msg:
                    self.assertIn(b"This packet is already in", r.stdout)
                    self.assertEqual(e2e.read_file(self.rep), before)
                else:
                    self.assertEqual(rep_message_file(self.rep), msg + new_msg)
                self.assertEqual(sorted(os.listdir(self.work)),
                                 ["HOSTPKT.CFG", "VELK.LOG", "VELKCNT.DAT", "VELKSEEN.DAT"])
                # No temporary file of the archiver or of velk is left.
                self.assertEqual(os.listdir(self.host), ["HOSTPKT.REP"])

    def test_a_rep_packet_that_cannot_be_appended_to_is_packed_whole(self):
        # A pending REP packet the package's pkzip did not make, or one with
        # a member the run leaves out: unpacked and packed whole, its
        # messages first, the new sections after its own.
        new_dat = node_messages(20, 700, 31)
        cases = [("made by zip", ["zip", "-q", "-j"], None,
                  "cannot be appended to (exit status 3): packed whole."),
                 ("with a VOTING.DAT", None, "VOTING.DAT", "left out: votes are not carried.")]
        for label, repack, extra, line in cases:
            with self.subTest(label):
                discard(self.rep)
                old_msg = self.old_rep(seed=7)
                old_headers = e2e.read_member(self.rep, "HEADERS.DAT")
                with zipfile.ZipFile(self.rep) as z:
                    members = {n: z.read(n) for n in z.namelist()}
                if extra:
                    members[extra] = b"votes\r\n"
                if repack:
                    parts = os.path.join(self.dir, "parts")
                    shutil.rmtree(parts, ignore_errors=True)
                    os.makedirs(parts)
                    for n, data in members.items():
                        with open(os.path.join(parts, n), "wb") as f:
                            f.write(data)
                    os.remove(self.rep)
                    subprocess.run(repack + [self.rep] + sorted(os.listdir(parts)), cwd=parts,
                                   check=True)
                else:
                    e2e.write_zip(self.rep, members)
                self.node_packet(new_dat)
                self.clear_log()
                r = self.velk("HOSTPKT", "O")
                self.assert_exit(r, 0)
                self.assertEqual(rep_message_file(self.rep), old_msg + converted(new_dat))
                self.assertTrue(e2e.read_member(self.rep, "HEADERS.DAT").startswith(old_headers))
                self.assert_reps_whole()
                self.assertTrue(any(l.endswith(line) for l in self.last_run_log()),
                                self.last_run_log())
                self.assertEqual(sorted(os.listdir(self.work)),
                                 ["HOSTPKT.CFG", "VELK.LOG", "VELKCNT.DAT", "VELKSEEN.DAT"])
                self.assertEqual(os.listdir(self.host), ["HOSTPKT.REP"])

    def test_failing_pack_commands(self):
        # Pack commands that damage the REP packet or write a good one and
        # then fail: the run fails, and the REP packet is the old one.
        pkzip = e2e.program("pkzip")
        zip_all = 'zip -q -j "$1" ./*'
        cases = [("pkzip, then status 3", '"%s" "$@"\nexit 3\n' % pkzip),
                 ("zip, the packet damaged, status 3",
                  '%s\nprintf garbage >> "$1"\nexit 3\n' % zip_all),
                 ("zip, the packet cut, status 2", '%s\ntruncate -s 100 "$1"\nexit 2\n' % zip_all),
                 ("the packet removed, status 1", 'rm -f "$1"\nexit 1\n'),
                 # Commands that end well and leave no packet that counts.
                 ("zip, the packet cut, status 0",
                  '%s\ntruncate -s 1000 "$1"\nexit 0\n' % zip_all),
                 ("zip without the message file, status 0",
                  'rm "$1"\nprintf x > other.txt\nzip -q -j "$1" other.txt\nexit 0\n'),
                 ("zip, the message file cut short, status 0",
                  'truncate -s 128 ./*.MSG\n%s\nexit 0\n' % zip_all),
                 ("zip without HEADERS.DAT, status 0", 'rm "$1"\nzip -q -j "$1" ./*.MSG\nexit 0\n')]
        faults = {"zip, the packet cut, status 0": "does not open as an archive",
                  "zip without the message file, status 0": "holds no HOSTPKT.MSG",
                  "zip, the message file cut short, status 0": "holds HOSTPKT.MSG of 128 bytes",
                  "zip without HEADERS.DAT, status 0": "holds no HEADERS.DAT"}
        new_dat = node_messages(5, 300, 31)
        for n, (name, body) in enumerate(cases):
            with self.subTest(case=name):
                discard(self.rep)
                old_msg = self.old_rep(seed=n)
                old_bytes = e2e.read_file(self.rep)
                self.node_packet(new_dat)
                script = os.path.join(self.dir, "failing%d" % n)
                write_script(script, body)
                self.write_config("HOSTPKT", pack=script + " [FILE]")
                r = self.velk("HOSTPKT", "O")
                self.assert_exit(r, 1)
                status = body.rsplit("exit ", 1)[1].strip()
                line = self.last_run_log()[-2]
                if name in faults:
                    self.assertIn("ended with exit status 0, but ", line)
                    self.assertIn("HOSTPKT.REP " + faults[name], line)
                    self.assertTrue(line.endswith(": not packed."), line)
                else:
                    self.assertIn("ended with exit status %s." % status, line)
                self.assertEqual(e2e.read_file(self.rep), old_bytes)
                self.assertEqual(os.listdir(self.host), ["HOSTPKT.REP"])
                # The packet is converted by the next run, once.
                self.write_config("HOSTPKT")
                self.assert_exit(self.velk("HOSTPKT", "O"), 0)
                self.assertEqual(rep_message_file(self.rep), old_msg + converted(new_dat))
                self.assert_exit(self.velk("HOSTPKT", "O"), 0)
                self.assertEqual(rep_message_file(self.rep), old_msg + converted(new_dat))

    def test_an_append_that_made_anything_else_is_refused(self):
        # The package's own pkzip, as velk finds it beside itself, appends
        # and then one byte, the CRC or a size of the message file's member
        # is changed in both its headers: the check after the append
        # refuses the packet, and the one before is put back.
        pkzip, own_velk = self.own_programs()
        tamper = os.path.join(self.dir, "tamper.py")
        with open(tamper, "w") as f:
            f.write("""import sys, zipfile
path, how = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(path) as z:
    info = z.getinfo("HOSTPKT.MSG")
data = bytearray(open(path, "rb").read())
local = info.header_offset
entry = data.rfind(b"PK\\x01\\x02", 0, data.rfind(b"HOSTPKT.MSG"))
def bump(local_at, entry_at):
    for at in (local + local_at, entry + entry_at):
        v = (int.from_bytes(data[at:at + 4], "little") + 1) & 0xffffffff
        data[at:at + 4] = v.to_bytes(4, "little")
if how == "byte":
    start = local + 30 + int.from_bytes(data[local + 26:local + 28], "little") + \\
        int.from_bytes(data[local + 28:local + 30], "little")
    data[start + 10] ^= 0x40
elif how == "crc":
    bump(14, 16)
else:
    bump(22, 24)
open(path, "wb").write(data)
""")
        new_dat = node_messages(5, 300, 41)
        cases = [("an earlier byte changed", "byte", "its earlier data changed"),
                 ("a wrong CRC", "crc", "HOSTPKT.MSG: a wrong CRC"),
                 ("a size off by one", "size", "HOSTPKT.MSG: of ")]
        for n, (label, how, fault) in enumerate(cases):
            with self.subTest(label):
                discard(self.rep)
                old_msg = self.old_rep(seed=n + 50)
                old_bytes = e2e.read_file(self.rep)
                write_script(pkzip,
                             '"%s" "$@" || exit $?\n[ "$1" = --append ] && '
                             'python3 "%s" "$2" %s\nexit 0\n'
                             % (e2e.program("pkzip"), tamper, how))
                self.node_packet(new_dat)
                self.clear_log()
                r = own_velk("HOSTPKT", "O")
                self.assert_exit(r, 1)
                line = self.last_run_log()[-2]
                self.assertIn("ended with exit status 0, but ", line)
                self.assertIn("is not the packet as it was with the new bytes on (", line)
                self.assertIn(fault, line)
                self.assertEqual(e2e.read_file(self.rep), old_bytes)
                self.assertEqual(os.listdir(self.host), ["HOSTPKT.REP"])
                # The installed programs then append the packet, once.
                self.assert_exit(self.velk("HOSTPKT", "O"), 0)
                self.assertEqual(rep_message_file(self.rep), old_msg + converted(new_dat))

    def test_only_a_packet_as_the_last_append_left_it_is_not_walked(self):
        # velk tells pkzip which streams need no walk only while the packet's
        # bytes are those it checked after its last append: not after a
        # whole pack, nor once a byte changed (its size and time kept), nor
        # for another archiver's packet.
        pkzip, own_velk = self.own_programs()
        calls = os.path.join(self.dir, "calls")
        write_script(pkzip,
                     'echo "$*" >> "%s"\nexec "%s" "$@"\n' % (calls, e2e.program("pkzip")))

        def run(seed):
            discard(calls)
            self.node_packet(node_messages(4, 300, seed))
            self.clear_log()
            r = own_velk("HOSTPKT", "O")
            self.assert_exit(r, 0)
            self.assert_reps_whole()
            with open(calls) as f:
                return f.read().split("\n")[0].split()

        def same_size_other_bytes():
            # The member's time in both its headers, the file's time put back.
            st = os.stat(self.rep)
            with zipfile.ZipFile(self.rep) as z:
                local = z.getinfo("HOSTPKT.MSG").header_offset
            with open(self.rep, "r+b") as f:
                data = f.read()
                entry = data.rfind(b"PK\x01\x02", 0, data.rfind(b"HOSTPKT.MSG"))
                for at in (local + 10, entry + 12):
                    f.seek(at)
                    f.write(bytes([data[at] ^ 2]))
            os.utime(self.rep, ns=(st.st_atime_ns, st.st_mtime_ns))

        def by_zip():
            parts = os.path.join(self.dir, "parts")
            shutil.rmtree(parts, ignore_errors=True)
            os.makedirs(parts)
            with zipfile.ZipFile(self.rep) as z:
                z.extractall(parts)
            os.remove(self.rep)
            subprocess.run(["zip", "-q", "-j", self.rep] + sorted(os.listdir(parts)), cwd=parts,
                           check=True)

        known = ["--known-end=HOSTPKT.MSG", "--known-end=HEADERS.DAT"]
        self.old_rep(seed=70)
        self.assertEqual([w for w in run(71) if w.startswith("--known-end")], [])
        self.assertEqual(sorted(w for w in run(72) if w.startswith("--known-end")), sorted(known))
        # Another archiver's packet is refused and packed whole, which the
        # next run walks too.
        cases = [("same size, other bytes", same_size_other_bytes, 1),
                 ("another archiver's", by_zip, 2)]
        for label, change, walked in cases:
            with self.subTest(label):
                before = os.stat(self.rep)
                change()
                if change is same_size_other_bytes:
                    now = os.stat(self.rep)
                    self.assertEqual((now.st_ino, now.st_size, now.st_mtime_ns),
                                     (before.st_ino, before.st_size, before.st_mtime_ns))
                for n in range(walked):
                    self.assertEqual([w for w in run(73 + n) if w.startswith("--known-end")], [])
                    whole = any(l.endswith("cannot be appended to (exit status 3): packed whole.")
                                for l in self.last_run_log())
                    self.assertEqual(whole, change is by_zip and n == 0)
                # Then what that run checked is trusted.
                self.assertEqual(sorted(w for w in run(75) if w.startswith("--known-end")),
                                 sorted(known))

    def test_a_pack_command_killed_alone_leaves_no_temporary_file(self):
        # As the OOM killer ends a pkzip midway: its temporary file left.
        script = os.path.join(self.dir, "killed")
        write_script(script, 'printf half > "$(dirname "$1")/.HOSTPKT.REP.pkzip-0123abcd-1.tmp"\n'
                             'kill -9 $$\n')
        old_msg = self.old_rep()
        old_bytes = e2e.read_file(self.rep)
        new_dat = node_messages(4, 300, 61)
        self.node_packet(new_dat)
        self.write_config("HOSTPKT", pack=script + " [FILE]")
        self.assert_exit(self.velk("HOSTPKT", "O"), 1)
        self.assertEqual(e2e.read_file(self.rep), old_bytes)
        self.assertEqual(os.listdir(self.host), ["HOSTPKT.REP"])
        # The next run, with the usual commands, packs and leaves nothing.
        self.write_config("HOSTPKT")
        self.assert_exit(self.velk("HOSTPKT", "O"), 0)
        self.assertEqual(rep_message_file(self.rep), old_msg + converted(new_dat))
        self.assertEqual(os.listdir(self.host), ["HOSTPKT.REP"])

    def test_signals_wait_for_the_archiver_and_a_second_one_kills_it(self):
        # The pack command signals that it runs, then takes its time.
        ready = os.path.join(self.dir, "ready")
        script = os.path.join(self.dir, "slow")
        write_script(script, 'touch "%s"\nsleep 30\n' % ready)
        old_msg = self.old_rep()
        old_bytes = e2e.read_file(self.rep)
        self.node_packet(node_messages(3, 300, 51))
        self.write_config("HOSTPKT", pack=script + " [FILE]")
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                discard(ready)
                p = subprocess.Popen([e2e.program("velk"), "HOSTPKT", "O"], cwd=self.work,
                                     env=e2e.program_env(self.dir), stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
                deadline = time.monotonic() + e2e.WAIT_SECONDS
                while not os.path.exists(ready):
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.01)
                p.send_signal(sig)
                time.sleep(0.2)
                self.assertIsNone(p.poll())  # waiting for the archiver
                p.send_signal(sig)
                out, _ = p.communicate(timeout=e2e.WAIT_SECONDS)
                self.assertEqual(p.returncode, 1)
                self.assertIn(b"ERROR -- Stopped by %s." % sig.name.encode(), out)
                self.assertEqual(self.last_run_log()[-2], "     ERROR -- Stopped by %s." % sig.name)
                self.assertEqual(e2e.read_file(self.rep), old_bytes)
                self.assertEqual(os.listdir(self.host), ["HOSTPKT.REP"])
                self.assertEqual(sorted(os.listdir(self.work)),
                                 ["HOSTPKT.CFG", "VELK.LOG", "VELKCNT.DAT", "VELKSEEN.DAT"])
        self.assertEqual(rep_message_file(self.rep), old_msg)

    def test_record_and_log_only_as_regular_files(self):
        # A FIFO, a link or a directory in place of the record or the log is
        # an error line, never a hang, and nothing is converted.
        self.write_config("HOSTPKT")
        self.node_packet(node_messages(2, 200, 41))
        victim = os.path.join(self.dir, "victim")
        e2e.write_file(victim, b"VELKSEEN 2\nEND\n")
        for name in ("VELKSEEN.DAT", "VELK.LOG"):
            for kind in ("fifo", "link", "directory"):
                with self.subTest(file=name, kind=kind):
                    path = os.path.join(self.work, name)
                    if kind == "fifo":
                        os.mkfifo(path)
                    elif kind == "link":
                        os.symlink(victim, path)
                    else:
                        os.mkdir(path)
                    try:
                        r = subprocess.run([e2e.program("velk"), "HOSTPKT", "O"], cwd=self.work,
                                           env=e2e.program_env(self.dir), capture_output=True,
                                           timeout=e2e.WAIT_SECONDS)
                    finally:
                        if kind == "directory":
                            os.rmdir(path)
                        else:
                            os.remove(path)
                    self.assert_exit(r, 1)
                    self.assertIn(b"%s is not a regular file." % name.encode(), r.stdout)
                    self.assertFalse(os.path.exists(self.rep))
                    self.assertEqual(e2e.read_file(victim), b"VELKSEEN 2\nEND\n")
                    for f in ("VELKSEEN.DAT", "VELK.LOG"):
                        discard(os.path.join(self.work, f))

    def test_disk_too_small(self):
        mount = os.path.join(self.dir, "small")
        os.makedirs(mount)
        new_dat = node_messages(60, 3000, 21)  # about 190 KB, much as it packs
        old_msg = fit(b"HOSTPKT", 128) + converted(node_messages(20, 3000, 22))
        staging = os.path.join(self.dir, "staging")
        os.makedirs(staging)
        e2e.write_zip(os.path.join(staging, "HOSTPKT.REP"), {"HOSTPKT.MSG": old_msg})
        e2e.write_zip(os.path.join(staging, "NODEPKT.QWK"),
                      {"MESSAGES.DAT": new_dat, "CONTROL.DAT": b"x\r\n",
                       "HEADERS.DAT": hub_layout.headers_for(new_dat)})
        old_bytes = e2e.read_file(os.path.join(staging, "HOSTPKT.REP"))
        base = len(old_bytes) + os.path.getsize(os.path.join(staging, "NODEPKT.QWK"))
        # From room for the packets alone to room for everything: the
        # unpacked messages, the earlier messages, the new message file and
        # the new packet beside the old one.
        need = len(new_dat) + len(old_msg) + 2 * len(converted(new_dat)) + len(old_bytes)
        results = []
        for extra in (16, need // 4096 // 4, need // 4096 // 2, need // 4096 - 24,
                      need // 4096 - 8, need // 4096 + 64):
            size_kb = base // 1024 + 64 + extra * 4
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk" % size_kb, "tmpfs", mount],
                               capture_output=True, text=True)
            if r.returncode != 0:
                self.skipTest("cannot mount a small tmpfs (needs root): " + r.stderr.strip())
            try:
                work, node, host = (os.path.join(mount, d) for d in ("bbs", "node", "host"))
                for d in (work, node, host):
                    os.makedirs(d)
                shutil.copy(os.path.join(staging, "HOSTPKT.REP"), host)
                shutil.copy(os.path.join(staging, "NODEPKT.QWK"), node)
                e2e.write_file(os.path.join(work, "HOSTPKT.CFG"),
                               e2e.config_text(node, host, ["5,7,Y"], comment=None,
                                               node_name="nodepkt"))
                r = subprocess.run([e2e.program("velk"), "HOSTPKT", "O"], cwd=work,
                                   env=e2e.program_env(self.dir), capture_output=True)
                rep = e2e.read_file(os.path.join(host, "HOSTPKT.REP"))
                with self.subTest(size_kb=size_kb):
                    self.assertIn(r.returncode, (0, 1), r.stderr)
                    members = e2e.zip_members(os.path.join(host, "HOSTPKT.REP"))
                    self.assertIsNone(qwk_rules.rep_invariant_fault(members))
                    # Sections for the earlier messages and the new ones, or none.
                    self.assertEqual("HEADERS.DAT" in members, rep != old_bytes)
                    if rep == old_bytes:
                        results.append("failed")
                    else:
                        self.assertEqual(r.returncode, 0)
                        self.assertEqual(rep_message_file(os.path.join(host, "HOSTPKT.REP")),
                                         old_msg + converted(new_dat))
                        results.append("converted")
            finally:
                subprocess.run(["umount", mount], check=True)
        # The sizes reach from failing to converting.
        self.assertEqual(results[0], "failed")
        self.assertEqual(results[-1], "converted")


def group_alive(pgid):
    """True while a process of the group runs (a zombie no longer does)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid and fields[0] != "Z":
            return True
    return False


def wait_for_group(pgid):
    """Until no process of the group runs."""
    deadline = time.monotonic() + e2e.WAIT_SECONDS
    while group_alive(pgid):
        if time.monotonic() > deadline:
            raise AssertionError("process group %d still runs" % pgid)
        time.sleep(0.01)


def discard(path):
    if os.path.exists(path):
        os.remove(path)


if __name__ == "__main__":
    unittest.main(verbosity=2)
