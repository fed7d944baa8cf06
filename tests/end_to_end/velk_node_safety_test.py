#!/usr/bin/env python3
"""velk-node when something dies or hangs: velk killed after its pack, velk-node
killed while its velk or board command runs, a board command whose child
outlives its timeout, a hung pack, a packet the hub packs anew, and SETTINGS
or LOG that are no regular files. Every message crosses once, no run waits
for ever."""

import os
import random
import signal
import subprocess
import sys
import unittest
from time import monotonic, sleep

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
from velk_node_test import NodeCase, host_qwk, rep_texts  # noqa: E402


def write_script(path, body):
    e2e.write_file(path, "#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


def alive(pid):
    """True while the process exists and is no zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Safety(NodeCase):
    def run_until_done(self, seconds=e2e.WAIT_SECONDS):
        """Reruns velk-node until a run ends 0 with no packet left: 75 while
        what a killed run started still holds the directory."""
        deadline = monotonic() + seconds
        statuses = []
        while True:
            statuses.append(self.run_node())
            left = [p for p in (self.host_qwk, self.node_rep) if os.path.exists(p)]
            if statuses[-1] == 0 and not left:
                return statuses
            self.assertLess(monotonic(), deadline, "%s left after %s:\n%s" % (left, statuses,
                                                                              self.err))
            sleep(0.05)

    def imported_texts(self):
        return [t for rep in self.imports() for t in rep]

    def test_velk_killed_after_its_pack_imports_every_message_once(self):
        # The pack command packs, then kills velk before it can note that
        # it did, as the OOM killer or a crash would: its REP packet holds
        # the messages, its record shows the pack cut off.
        flag = os.path.join(self.dir, "kill-velk")
        pack = os.path.join(self.dir, "pack-then-kill")
        write_script(pack, '"%s" -m "$@" || exit $?\n'
                           '[ -e "%s" ] && rm -f "%s" && kill -9 $PPID\nexit 0\n'
                     % (e2e.program("pkzip"), flag, flag))
        # Reached through a link, with packet paths relative to it, velk-node
        # spells the REP packet's path otherwise than velk, whose current
        # directory has no link in it.
        os.symlink(self.dir, os.path.join(self.dir, "alias"))
        for earlier, linked in ((False, False), (True, False), (False, True)):
            with self.subTest(earlier_rep=earlier, linked=linked):
                self.write_config("HOSTPKT", pack=pack + " [FILE]",
                                  **({"node_path": "..\\NODE\\", "host_path": "..\\HOST\\"}
                                     if linked else {}))
                self.write_settings("HOST = HOSTPKT\nDIRECTORY = %s\nIMPORT = %s import [FILE]\n"
                                    % ("alias/bbs" if linked else "bbs", self.board))
                for f in os.listdir(self.imported):
                    os.remove(os.path.join(self.imported, f))
                # Each row's packets are new to the node.
                first, second = b"first %d%d" % (earlier, linked), b"second %d%d" % (earlier, linked)
                expected = [second]
                if earlier:
                    # A REP packet the board did not take yet: the pack adds to it.
                    e2e.write_file(os.path.join(self.dir, "import.fail"), "")
                    host_qwk(self.host_qwk, first)
                    self.assertEqual(self.run_node(), 1, self.err)
                    os.remove(os.path.join(self.dir, "import.fail"))
                    expected = [first, second]
                host_qwk(self.host_qwk, second)
                e2e.write_file(flag, "")
                self.assertEqual(self.run_node(), 1, self.err)
                self.assertFalse(os.path.exists(flag))
                self.assertIn("velk HOSTPKT I ended with errorlevel 137", self.line("inbound"))
                self.assertIn("was cut off before VELKSEEN.DAT said how it ended; ",
                              self.line("import"))
                self.assertIn("waits until the next velk HOSTPKT I has settled it",
                              self.line("import"))
                self.assertEqual(self.imports(), [])
                self.assertTrue(os.path.exists(self.host_qwk))
                # The next run's velk settles the record and finds the packet in.
                self.assertEqual(self.run_until_done(), [0])
                self.assertEqual(self.imports(), [expected])
                self.assert_status(0)
                self.assertEqual(self.imports(), [expected])

    def test_velk_node_killed_alone_then_rerun_imports_every_message_once(self):
        # A slow pack and a slow import, so the kill lands in each of them
        # as well as between; what velk-node started goes on without it.
        pack = os.path.join(self.dir, "slow-pack")
        write_script(pack, 'sleep 0.2\nexec "%s" -m "$@"\n' % e2e.program("pkzip"))
        importer = os.path.join(self.dir, "slow-import")
        write_script(importer, 'sleep 0.1\nexec "%s" import "$1"\n' % self.board)
        self.write_config("HOSTPKT", pack=pack + " [FILE]")
        self.node_settings(IMPORT=importer + " [FILE]")
        rng = random.Random(28)
        trials = 8
        busy = 0
        for n in range(trials):
            host_qwk(self.host_qwk, b"trial %d" % n)
            node = subprocess.Popen([e2e.program("velk-node"), self.settings], cwd=self.dir,
                                    env=e2e.program_env(self.dir), stderr=subprocess.DEVNULL)
            sleep(rng.uniform(0.0, 0.6))
            node.kill()
            node.wait(e2e.WAIT_SECONDS)
            statuses = self.run_until_done()
            busy += statuses.count(75)
            self.assertTrue(set(statuses) <= {0, 1, 75}, statuses)
        self.assertEqual(sorted(self.imported_texts()),
                         sorted(b"trial %d" % n for n in range(trials)))
        # At least one kill left a velk or an import running, which kept the
        # next run out.
        self.assertGreater(busy, 0)

    def test_a_board_child_outliving_the_timeout_never_imports_after_it(self):
        # The board's import leaves its real work to a child that shrugs off
        # SIGTERM and outlives the command's timeout.
        pid_file = os.path.join(self.dir, "child.pid")
        importer = os.path.join(self.dir, "import-in-background")
        write_script(importer, '(trap "" TERM; sleep 2; '
                               'exec "%s" import "$1") &\necho $! > "%s"\nwait\n'
                     % (self.board, pid_file))
        self.node_settings(IMPORT=importer + " [FILE]", COMMAND_TIMEOUT="1")
        host_qwk(self.host_qwk, b"once")
        began = monotonic()
        self.assertEqual(self.run_node(), 1, self.err)
        self.assertLess(monotonic() - began, 10)
        self.assertIn("ran longer than COMMAND_TIMEOUT (1 seconds) and was killed with all it "
                      "started; the board may have taken part of the packet; %s kept"
                      % self.node_rep, self.line("import"))
        # Gone before the step was reported: it never imports.
        child = int(e2e.read_file(pid_file))
        self.assertFalse(alive(child))
        sleep(2.5)
        self.assertEqual(self.imports(), [])
        self.assertTrue(os.path.exists(self.node_rep))
        self.node_settings(IMPORT="%s import [FILE]" % self.board)
        self.assert_status(0)
        self.assertEqual(self.imports(), [[b"once"]])

    def test_a_hung_pack_is_bounded_and_loses_nothing(self):
        pid_file = os.path.join(self.dir, "pack.pid")
        pack = os.path.join(self.dir, "hung-pack")
        write_script(pack, 'echo $$ > "%s"\nexec sleep 600\n' % pid_file)
        self.write_config("HOSTPKT", pack=pack + " [FILE]")
        self.node_settings(IMPORT="%s import [FILE]" % self.board, VELK_TIMEOUT="2")
        host_qwk(self.host_qwk, b"once")
        began = monotonic()
        self.assertEqual(self.run_node(verbose=False), 1, self.err)
        self.assertLess(monotonic() - began, 15)
        self.assertIn("velk HOSTPKT I ran longer than VELK_TIMEOUT (2 seconds) and was killed "
                      "with its archivers; %s kept for the next run" % self.host_qwk, self.err)
        self.assertFalse(alive(int(e2e.read_file(pid_file))))
        # The directory is free at once, and the next run converts it once.
        self.write_config("HOSTPKT")
        self.assertEqual(self.run_until_done(), [0])
        self.assertEqual(self.imports(), [[b"once"]])

    def test_a_packet_packed_anew_by_the_hub_is_imported_once(self):
        # A drop box that packs the same message file again between fetches.
        self.node_settings(FETCH="file://%s/" % self.hub, IMPORT="%s import [FILE]" % self.board)
        hub_qwk = os.path.join(self.hub, "HOSTPKT.QWK")
        host_qwk(hub_qwk, b"one", b"two")
        first = e2e.zip_members(hub_qwk)
        self.assert_status(0)
        for members in (dict(reversed(list(first.items()))),
                        dict(first, **{"NEWS": b"packed again\r\n"})):
            with self.subTest(members=list(members)):
                e2e.write_zip(hub_qwk, members)
                self.assert_status(0)
                self.assertIn("was converted before; removed, not converted again",
                              self.line("inbound"))
        self.assertEqual(self.imports(), [[b"one", b"two"]])

    def test_settings_and_log_that_are_no_regular_files_are_refused_at_once(self):
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        self.node_settings(LOG="fifo")
        rows = [([fifo], "SETTINGS %s is not a regular file" % fifo),
                (["/dev/zero"], "SETTINGS /dev/zero is not a regular file"),
                ([self.settings], "LOG %s is not a regular file" % fifo)]
        for args, said in rows:
            with self.subTest(args=args):
                before = os.listdir(self.work)
                self.assertEqual(self.run_node(*args), 78, self.err)
                self.assertIn(said, self.err)
                self.assertEqual(os.listdir(self.work), before)
        big = os.path.join(self.dir, "big.settings")
        e2e.write_file(big, "# padding\n" * (1 << 17) + "HOST = HOSTPKT\n")
        self.assertEqual(self.run_node(big), 78, self.err)
        self.assertIn("is larger than 1 MiB", self.err)

    def test_a_nul_inside_fetch_is_refused_with_its_line(self):
        log = os.path.join(self.dir, "node.log")
        e2e.write_file(self.settings, b"HOST = HOSTPKT\nDIRECTORY = bbs\nLOG = node.log\n"
                                      b"FETCH = ftp://node\x00:s3cret@127.0.0.1/\n")
        self.assertEqual(self.run_node(), 78, self.err)
        self.assertIn("line 4: a control byte (0x00) in the line", self.err)
        self.assertNotIn("s3cret", self.err)
        self.assertFalse(os.path.exists(log) and b"s3cret" in e2e.read_file(log))


if __name__ == "__main__":
    unittest.main()
