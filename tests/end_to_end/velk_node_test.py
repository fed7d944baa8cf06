#!/usr/bin/env python3
"""End-to-end runs of the installed velk-node with the installed velk, pkzip
and pkunzip: transfers over file: URLs and a real FTP server on the loopback,
the board's import and export played by small scripts, and every failure
that must keep a packet for the next run."""

import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import unittest
from time import monotonic, sleep

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402

CR = b"\xe3"
LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} (\w+): ")


def rep_texts(path, member):
    """The first text line of each message in a REP packet's message file."""
    data = e2e.zip_members(path)[member]
    texts, at = [], 128
    while at < len(data):
        blocks = int(data[at + 116:at + 122])
        texts.append(data[at + 128:at + blocks * 128].split(CR)[0])
        at += blocks * 128
    return texts


def host_qwk(path, *texts, net_status=True):
    """A host packet with one message in host conference 7 for each text."""
    members = {"MESSAGES.DAT": e2e.messages_dat(*(e2e.qwk_message(i + 1, 7, t + CR)
                                                  for i, t in enumerate(texts))),
               "CONTROL.DAT": b"x\r\n"}
    if net_status:
        members["NETFLAGS.DAT"] = b"\x01\x01\x01\x01"
    e2e.write_zip(path, members)


def node_qwk(path, *texts):
    """A node packet with one message in node conference 5 for each text."""
    e2e.write_zip(path, {"MESSAGES.DAT": e2e.messages_dat(*(e2e.qwk_message(i + 1, 5, t + CR)
                                                            for i, t in enumerate(texts)))})


def tree(root):
    """{path: (size, mtime)} of every file under root but velk-node's empty
    lock file."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            if f == "velk-node.lock":
                continue
            st = os.stat(os.path.join(d, f))
            out[os.path.join(d, f)] = (st.st_size, st.st_mtime_ns)
    return out


FTP_SERVER = """
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.basicConfig(level=logging.CRITICAL)
root, user, password = sys.argv[1:4]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmw")
# A wrong password is answered at once: the tests try several.
handler = type("Handler", (FTPHandler,), {"authorizer": authorizer, "timeout": 30,
                                          "auth_failed_timeout": 0})
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
server.serve_forever()
"""


HUBS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_hubs.py")


def python_with_pyftpdlib():
    """An interpreter that has pyftpdlib: this one, or Debian's."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import pyftpdlib"], capture_output=True).returncode == 0:
            return python
    raise AssertionError("pyftpdlib is missing (Debian's python3-pyftpdlib; scripts/install-deps)")


class Server:
    """A server script on 127.0.0.1 on a free port, which it prints first, in
    a process of its own until stop(). `script` is its text, or the path of
    a file."""

    def __init__(self, python, script, *args):
        command = [python, script] if os.path.exists(script) else [python, "-c", script]
        self.process = subprocess.Popen([*command, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.stop()
            raise AssertionError("the server did not start")
        self.port = int(line)

    def stop(self):
        self.process.terminate()
        self.process.wait(e2e.WAIT_SECONDS)
        self.process.stdout.close()


class NodeCase(e2e.PacketDirTestCase):
    """A node's run directory with HOSTPKT.CFG, a hub directory, and the
    board's commands."""

    dir_prefix = "velk-node-"
    config_defaults = {"node_name": "NODEPKT", "conferences": ["5, 7, Y"]}

    def setUp(self):
        super().setUp()
        self.write_config("HOSTPKT")
        self.hub = os.path.join(self.dir, "hub")
        os.makedirs(os.path.join(self.hub, "in"))
        self.settings = os.path.join(self.dir, "node.settings")
        self.host_qwk = os.path.join(self.host, "HOSTPKT.QWK")
        self.host_rep = os.path.join(self.host, "HOSTPKT.REP")
        self.node_qwk = os.path.join(self.node, "NODEPKT.QWK")
        self.node_rep = os.path.join(self.node, "NODEPKT.REP")
        # The board: its import keeps each REP packet it took in, and fails
        # while import.fail exists; its export hands over outbox.qwk.
        self.imported = os.path.join(self.dir, "imported")
        os.makedirs(self.imported)
        self.board = os.path.join(self.dir, "board")
        with open(self.board, "w") as f:
            f.write('#!/bin/sh\nd="%s"\n'
                    'case "$1" in\n'
                    'import) [ -e "$d/import.fail" ] && exit 1\n'
                    '  cp "$2" "$d/imported/$(ls "$d/imported" | wc -l).REP" ;;\n'
                    'export) [ ! -e "$d/outbox.qwk" ] || mv "$d/outbox.qwk" "$2" ;;\n'
                    'esac\n' % self.dir)
        os.chmod(self.board, 0o755)

    def write_settings(self, text):
        e2e.write_file(self.settings, text)

    def node_settings(self, **keys):
        """SETTINGS with HOST and DIRECTORY (relative) and the keys given."""
        lines = ["# written by the test", "HOST = HOSTPKT", "DIRECTORY = bbs"]
        lines += ["%s = %s" % kv for kv in keys.items()]
        self.write_settings("\n".join(lines) + "\n")

    def run_node(self, *args, verbose=True):
        """Runs velk-node on the settings (with -v unless told); its report
        lines in self.lines."""
        args = args or ((["-v"] if verbose else []) + [self.settings])
        r = subprocess.run([e2e.program("velk-node"), *args], cwd=self.dir,
                           env=e2e.program_env(self.dir), capture_output=True,
                           timeout=e2e.WAIT_SECONDS * 4)
        self.err = r.stderr.decode("utf-8", errors="replace")
        self.lines = self.err.splitlines()
        return r.returncode

    def assert_status(self, status, verbose=True):
        self.assertEqual(self.run_node(verbose=verbose), status, self.err)

    def steps(self):
        """The step of each report line; every line carries a timestamp."""
        for line in self.lines:
            self.assertRegex(line, LINE)
        return [LINE.match(line).group(1) for line in self.lines]

    def line(self, step):
        found = [l for l in self.lines if LINE.match(l) and LINE.match(l).group(1) == step]
        self.assertEqual(len(found), 1, self.err)
        return found[0]

    def imports(self):
        """The texts of each REP packet the board took in, in order."""
        return [rep_texts(os.path.join(self.imported, "%d.REP" % i), "NODEPKT.MSG")
                for i in range(len(os.listdir(self.imported)))]



class NodeRun(NodeCase):
    def test_help_and_version(self):
        before = tree(self.dir)
        r = subprocess.run([e2e.program("velk-node"), "--version"], capture_output=True,
                           cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        self.assertRegex(r.stdout.decode(), r"^velk-node \d+\.\d+\.\d+\n$")
        r = subprocess.run([e2e.program("velk-node"), "--help"], capture_output=True, cwd=self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        out = r.stdout.decode()
        for word in ("Usage: velk-node [-v] SETTINGS", "HOST", "DIRECTORY", "FETCH", "SEND", "IMPORT",
                     "EXPORT", "NETRC", "TIMEOUT", "SEND_METHOD", "CONFIRM", "TLS", "CAFILE",
                     "PINNEDKEY", "LOG", "COMMAND_TIMEOUT", "KNOWNHOSTS", "MAXSIZE",
                     "TLS_LEGACY_KEY", "SEND_WAIT", "STALE_DAYS", "BUSY_HOURS", "  0 ",
                     "  1 ", "  75 ", "  78 "):
            self.assertIn(word, out)
        self.assertEqual(tree(self.dir), before)
        r = subprocess.run([e2e.program("velk-node")], capture_output=True, cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout), (78, b""))
        self.assertIn(b"Usage: velk-node [-v] SETTINGS", r.stderr)

    def test_velks_own_errors_reach_standard_error_only_when_it_fails(self):
        """velk's standard error (here its archiver's) is the LOG's alone when
        velk ends with 0, standard error's too when it fails."""
        self.node_settings(LOG="node.log")
        log = os.path.join(self.dir, "node.log")
        unpack = os.path.join(self.dir, "noisy-unpack")
        for status, ends in ((0, 'exec "%s" "$@"' % e2e.program("pkunzip")), (1, "exit 1")):
            with self.subTest(status=status):
                e2e.write_file(unpack, '#!/bin/sh\necho "ERROR! the archiver\'s own line" >&2\n'
                               + ends + "\n")
                os.chmod(unpack, 0o755)
                self.write_config("HOSTPKT", unpack=unpack + " [FILE]")
                host_qwk(self.host_qwk, b"unpacked by a noisy archiver %d" % status)
                self.assertEqual(self.run_node(verbose=False), status, self.err)
                said = "velk: velk HOSTPKT I said: ERROR! the archiver's own line"
                self.assertIn(said, e2e.read_file(log).decode())
                if status == 0:
                    self.assertEqual(self.err, "")
                else:
                    self.assertIn(said, self.err)
                e2e.discard(self.host_qwk)

    def test_lines_for_the_journal(self):
        """With JOURNAL_STREAM naming standard error: a priority first, no time
        stamp; naming another file, or unset: the LOG's lines. LOG keeps its
        stamps, the UTC offset in them."""
        self.node_settings(FETCH="file://%s/nosuchdir/" % self.hub, LOG="node.log")
        log = os.path.join(self.dir, "node.log")
        err_path = os.path.join(self.dir, "stderr")
        for name, journal in (("journal", True), ("another file", False), ("unset", None)):
            with self.subTest(name):
                with open(err_path, "wb") as err:
                    st = os.fstat(err.fileno())
                    env = e2e.program_env(self.dir)
                    if journal is not None:
                        env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev,
                                                           st.st_ino + (0 if journal else 1))
                    r = subprocess.run([e2e.program("velk-node"), "-v", self.settings],
                                       cwd=self.dir, env=env, stderr=err,
                                       timeout=e2e.WAIT_SECONDS)
                self.assertEqual(r.returncode, 1)
                lines = e2e.read_file(err_path).decode().splitlines()
                logged = e2e.read_file(log).decode().splitlines()[-len(lines):]
                for line in logged:
                    self.assertRegex(line, LINE)
                if journal:
                    failure = ("FAILED", "finished: a step failed")
                    self.assertEqual(lines, [("<3>" if any(f in l for f in failure) else "<6>") +
                                             l[len("2027-01-03 23:41:32 +0000 "):]
                                             for l in logged])
                    self.assertIn("<3>fetch: FAILED: file://", "\n".join(lines))
                    self.assertTrue(lines[0].startswith("<6>start: velk-node "))
                else:
                    self.assertEqual(lines, logged)

    def test_whole_exchange_over_file_urls(self):
        self.node_settings(FETCH="file://%s/" % self.hub, SEND="file://%s/in/" % self.hub,
                           IMPORT="%s import [FILE]" % self.board,
                           EXPORT="%s export [FILE]" % self.board, LOG="node.log")
        host_qwk(os.path.join(self.hub, "HOSTPKT.QWK"), b"from the host")
        node_qwk(os.path.join(self.dir, "outbox.qwk"), b"from the node")
        self.assert_status(0)
        # The log has every line -v writes.
        log = os.path.join(self.dir, "node.log")
        self.assertEqual(e2e.read_file(log).decode().splitlines(), self.lines)
        self.assertEqual(self.steps(), ["start", "fetch", "inbound", "import", "export", "outbound",
                                        "send", "summary", "finished"])
        self.assertIn("summary: 1 messages fetched, 1 imported, 1 exported, 1 sent; nothing kept",
                      self.line("summary"))
        self.assertEqual(self.imports(), [[b"from the host"]])
        sent = os.path.join(self.hub, "in", "HOSTPKT.REP")
        self.assertEqual(rep_texts(sent, "HOSTPKT.MSG"), [b"from the node"])
        for packet in (self.host_qwk, self.host_rep, self.node_qwk, self.node_rep):
            self.assertFalse(os.path.exists(packet), packet)
        self.assertEqual(os.listdir(self.host), [])

        # Next time the hub has nothing: no error, nothing converted again.
        os.remove(os.path.join(self.hub, "HOSTPKT.QWK"))
        self.assert_status(0)
        self.assertIn("fetch: nothing at file://%s/HOSTPKT.QWK" % self.hub, self.line("fetch"))
        self.assertEqual(len(self.imports()), 1)
        # Appended to, quiet or not.
        second = self.lines
        self.assertEqual(self.run_node(verbose=False), 0, self.err)
        self.assertEqual(self.err, "")
        untimed = lambda lines: [l[20:] for l in lines]
        self.assertEqual(untimed(e2e.read_file(log).decode().splitlines()[-len(second):]),
                         untimed(second))
        self.assertEqual(os.listdir(self.host), [])
        # A directory that is not there is a wrong URL, not an empty hub.
        self.node_settings(FETCH="file://%s/nosuchdir/" % self.hub)
        self.assert_status(1)
        self.assertIn("fetch: FAILED: file://%s/nosuchdir/HOSTPKT.QWK: " % self.hub,
                      self.line("fetch"))

    def test_failed_import_keeps_the_rep_packet_and_imports_everything_once(self):
        self.node_settings(FETCH="file://%s/HOSTPKT.QWK" % self.hub,
                           IMPORT="%s import [FILE]" % self.board)
        e2e.write_file(os.path.join(self.dir, "import.fail"), "")
        host_qwk(os.path.join(self.hub, "HOSTPKT.QWK"), b"first")
        self.assert_status(1)
        self.assertIn("import: FAILED:", self.line("import"))
        self.assertIn("ended with exit status 1", self.line("import"))
        self.assertEqual(rep_texts(self.node_rep, "NODEPKT.MSG"), [b"first"])
        self.assertFalse(os.path.exists(self.host_qwk))

        os.remove(os.path.join(self.dir, "import.fail"))
        host_qwk(os.path.join(self.hub, "HOSTPKT.QWK"), b"second")
        self.assert_status(0)
        self.assertEqual(self.imports(), [[b"first", b"second"]])
        self.assertFalse(os.path.exists(self.node_rep))

    def test_summary_counts_with_and_without_velks_counts(self):
        """The counts velk leaves and velk-node's own give the same summary:
        a vote is no message, one held back is still in its packet, and a
        pending REP packet's count takes what it held."""
        self.node_settings(FETCH="file://%s/HOSTPKT.QWK" % self.hub, SEND="file://%s/in/" % self.hub,
                           IMPORT="%s import [FILE]" % self.board,
                           EXPORT="%s export [FILE]" % self.board)
        counts = os.path.join(self.work, "VELKCNT.DAT")
        messages = [e2e.qwk_message(1, 7, b"one" + CR), e2e.qwk_message(2, 7, b"two" + CR),
                    e2e.qwk_header(3, 7, 1, status=b"V"), e2e.qwk_message(4, 9, b"no line" + CR),
                    e2e.qwk_message(5, 7, b"three" + CR)]
        for velks in (True, False):
            with self.subTest(velks_counts=velks):
                for path in (self.node_rep, os.path.join(self.hub, "in", "HOSTPKT.REP"),
                             os.path.join(self.work, "velk-node.ledger"), counts):
                    if os.path.isdir(path):
                        os.rmdir(path)
                    elif os.path.exists(path):
                        os.remove(path)
                for name in os.listdir(self.imported):
                    os.remove(os.path.join(self.imported, name))
                if not velks:
                    os.mkdir(counts)  # velk cannot leave its counts
                e2e.write_file(os.path.join(self.dir, "import.fail"), "")
                e2e.write_zip(os.path.join(self.hub, "HOSTPKT.QWK"),
                              {"MESSAGES.DAT": e2e.messages_dat(*messages),
                               "NETFLAGS.DAT": b"\x01" * 10})
                node_qwk(os.path.join(self.dir, "outbox.qwk"), b"up", b"and up")
                self.assert_status(1)
                self.assertIn("summary: 4 messages fetched, 0 imported, 2 exported, 2 sent; "
                              "kept for the next run: " + self.node_rep, self.line("summary"))
                self.assertEqual(os.path.isfile(counts), velks)
                os.remove(os.path.join(self.dir, "import.fail"))
                host_qwk(os.path.join(self.hub, "HOSTPKT.QWK"), b"four")
                self.assert_status(0)
                self.assertIn("summary: 1 messages fetched, 4 imported, 0 exported, 0 sent; "
                              "nothing kept", self.line("summary"))
                self.assertEqual(self.imports(), [[b"one", b"two", b"three", b"four"]])
        os.rmdir(counts)

    def test_errorlevel_2_converts_with_the_mirrored_file(self):
        self.node_settings()
        host_qwk(self.host_qwk, b"no net status", net_status=False)
        # Without the mirrored file the packet goes aside, kept, and later
        # packets are not held up by it.
        self.assert_status(1)
        self.assertIn("velk HOSTPKT I ended with errorlevel 2 (no net status) and there is no "
                      "NODEPKT.CFG", self.line("inbound"))
        self.assertIn("moved aside as %s.NONET" % self.host_qwk, self.line("inbound"))
        self.assertFalse(os.path.exists(self.host_qwk))
        # The mirrored file names the host side first; with it the kept
        # packet, renamed back, converts.
        self.write_config("NODEPKT", ["7, 5, Y"], node_name="HOSTPKT", node_path=self.host,
                          host_path=self.node)
        os.rename(self.host_qwk + ".NONET", self.host_qwk)
        self.assert_status(0)
        self.assertIn("then velk NODEPKT O ended with errorlevel 0", self.line("inbound"))
        self.assertFalse(os.path.exists(self.host_qwk))
        self.assertEqual(rep_texts(self.node_rep, "NODEPKT.MSG"), [b"no net status"])

    def test_failed_conversion_keeps_the_packet(self):
        self.node_settings()
        e2e.write_file(self.host_qwk, b"not a zip")
        node_qwk(self.node_qwk, b"out")
        self.write_config("HOSTPKT", unpack="false [FILE]", pack="false [FILE]")
        self.assert_status(1)
        self.assertIn("velk HOSTPKT I ended with errorlevel 1", self.line("inbound"))
        self.assertIn("velk HOSTPKT O ended with errorlevel 1", self.line("outbound"))
        self.assertEqual(e2e.read_file(self.host_qwk), b"not a zip")
        self.assertTrue(os.path.exists(self.node_qwk))

    def test_velk_beside_velk_node_first_then_on_path(self):
        alone = os.path.join(self.dir, "alone")
        os.makedirs(alone)
        shutil.copy(e2e.program("velk-node"), alone)
        self.node_settings()
        for path, status, said in (
                ("/nonexistent", 1, b"velk is neither beside velk-node nor on PATH; nothing done"),
                (e2e.BIN, 0, b"finished: exit status 0")):
            with self.subTest(path):
                r = subprocess.run([os.path.join(alone, "velk-node"), "-v", self.settings],
                                   env={"PATH": path, "HOME": self.dir}, capture_output=True,
                                   timeout=e2e.WAIT_SECONDS)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(said, r.stderr)

    def test_failed_pack_keeps_the_packet_for_the_next_run(self):
        self.node_settings()
        self.write_config("HOSTPKT", pack="false [FILE]")
        host_qwk(self.host_qwk, b"packed next time")
        self.assert_status(1)
        self.assertIn("velk HOSTPKT I ended with errorlevel 1", self.line("inbound"))
        self.assertTrue(os.path.exists(self.host_qwk))
        self.write_config("HOSTPKT")
        self.assert_status(0)
        self.assertFalse(os.path.exists(self.host_qwk))
        self.assertEqual(rep_texts(self.node_rep, "NODEPKT.MSG"), [b"packed next time"])
        # The same packet again while its REP packet waits: velk ends with 0
        # having added nothing, and the packet goes.
        host_qwk(self.host_qwk, b"packed next time")
        self.assert_status(0)
        self.assertFalse(os.path.exists(self.host_qwk))
        self.assertEqual(rep_texts(self.node_rep, "NODEPKT.MSG"), [b"packed next time"])

    def test_a_second_run_on_the_directory_ends_75_at_once(self):
        started = os.path.join(self.dir, "started")
        release = os.path.join(self.dir, "release")
        waiter = os.path.join(self.dir, "waiter")
        # Holds the first run in its import until released (30 s at most).
        e2e.write_file(waiter, '#!/bin/sh\n: > "%s"\nn=0\nwhile [ ! -e "%s" ] && [ $n -lt 300 ]; '
                               'do sleep 0.1; n=$((n+1)); done\n' % (started, release))
        os.chmod(waiter, 0o755)
        self.node_settings(IMPORT=waiter + " [FILE]")
        e2e.write_zip(self.node_rep, {"NODEPKT.MSG": b"x" * 128})
        first = subprocess.Popen([e2e.program("velk-node"), self.settings], cwd=self.dir,
                                 env=e2e.program_env(self.dir), stderr=subprocess.PIPE)
        try:
            deadline = monotonic() + e2e.WAIT_SECONDS
            while not os.path.exists(started):
                self.assertLess(monotonic(), deadline, "the first run never reached its import")
                self.assertIsNone(first.poll(), "the first run ended before its import")
                sleep(0.02)
            before = tree(self.dir)
            # Another SETTINGS naming the same DIRECTORY.
            other = os.path.join(self.dir, "other.settings")
            e2e.write_file(other, "HOST = HOSTPKT\nDIRECTORY = bbs\n")
            before = tree(self.dir)
            self.assertEqual(self.run_node(other), 75, self.err)
            self.assertEqual(self.steps(), ["lock"])
            self.assertIn("another velk-node, or a program one started, is running in %s/bbs; "
                          "nothing done" % self.dir, self.lines[0])
            self.assertEqual(tree(self.dir), before)
        finally:
            e2e.write_file(release, "")
            _, err = first.communicate(timeout=e2e.WAIT_SECONDS)
        self.assertEqual(first.returncode, 0, err.decode())

    def test_bad_settings_touch_nothing(self):
        e2e.write_file(os.path.join(self.dir, "netrc"), "machine hub login node password x\n")
        os.chmod(os.path.join(self.dir, "netrc"), 0o644)
        host_qwk(self.host_qwk, b"waits")
        node_qwk(self.node_qwk, b"waits too")
        cases = [
            ("HOST = HOSTPKT\nDIRECTORY = bbs\nPASSWORD = x\n", "line 3: unknown key \"PASSWORD\""),
            ("DIRECTORY = bbs\nFETCH = file:///nowhere/\n", "no HOST"),
            ("HOST = HOSTPKT\nDIRECTORY = nosuchdir\n",
             "DIRECTORY %s/nosuchdir is not a directory" % self.dir),
            ("HOST = HOSTPKT\nDIRECTORY = bbs\nSEND = ftp://node:s3cret@127.0.0.1/\n",
             "line 3: SEND holds a password"),
            ("HOST = HOSTPKT\nDIRECTORY = bbs\nNETRC = netrc\n", "may be read by others"),
            ("HOST = NOSUCH\nDIRECTORY = bbs\n", "no readable configuration NOSUCH.CFG"),
        ]
        for text, error in cases:
            with self.subTest(error):
                self.write_settings(text)
                before = tree(self.dir)
                self.assert_status(78)
                self.assertIn(error, self.err)
                self.assertNotIn("s3cret", self.err)
                self.assertEqual(tree(self.dir), before)


class NodeRunOverFtp(NodeCase):
    """The same node against a real FTP server: a login from the netrc file,
    550 for a packet that is not there, a send that fails and then succeeds."""

    def setUp(self):
        super().setUp()
        # One account whose home is the hub.
        self.ftp = Server(python_with_pyftpdlib(), FTP_SERVER, self.hub, "node", "s3cret-word")
        self.addCleanup(self.ftp.stop)
        self.url = "ftp://127.0.0.1:%d" % self.ftp.port
        self.netrc = os.path.join(self.dir, "netrc")
        e2e.write_file(self.netrc, "machine 127.0.0.1 login node password s3cret-word\n")
        os.chmod(self.netrc, stat.S_IRUSR | stat.S_IWUSR)

    def test_fetch_and_send_over_ftp(self):
        os.rmdir(os.path.join(self.hub, "in"))
        self.node_settings(FETCH=self.url + "/HOSTPKT.QWK", SEND=self.url + "/in/", NETRC="netrc",
                           TIMEOUT="20", EXPORT="%s export [FILE]" % self.board)
        # Nothing on the hub, and no packet ever came from the URL: a 550
        # may as well be a wrong name.
        self.assert_status(78)
        self.assertIn("fetch: FAILED: %s/HOSTPKT.QWK: the host answered \"550 " % self.url,
                      self.line("fetch"))
        self.assertIn("and no packet has come from this URL yet: check FETCH",
                      self.line("fetch"))

        # The upload fails (no such directory on the hub): the REP packet stays.
        host_qwk(os.path.join(self.hub, "HOSTPKT.QWK"), b"over ftp")
        node_qwk(os.path.join(self.dir, "outbox.qwk"), b"one")
        self.assert_status(1)
        self.assertIn("got %s/HOSTPKT.QWK" % self.url, self.line("fetch"))
        self.assertEqual(rep_texts(self.node_rep, "NODEPKT.MSG"), [b"over ftp"])
        self.assertIn("send: FAILED: %s/in/HOSTPKT.REP" % self.url, self.line("send"))
        self.assertTrue(os.path.exists(self.host_rep))

        # Next run: the next export is added to it and everything goes.
        os.remove(os.path.join(self.hub, "HOSTPKT.QWK"))
        os.makedirs(os.path.join(self.hub, "in"))
        node_qwk(os.path.join(self.dir, "outbox.qwk"), b"two")
        self.assert_status(0)
        sent = rep_texts(os.path.join(self.hub, "in", "HOSTPKT.REP"), "HOSTPKT.MSG")
        self.assertEqual(sent, [b"one", b"two"])
        self.assertIn("(the host holds all of it)", self.line("send"))
        self.assertFalse(os.path.exists(self.host_rep))
        self.assertNotIn("s3cret", self.err)
        # A packet came from the URL: its 550 is no packet this time.
        self.assertIn("nothing at %s/HOSTPKT.QWK" % self.url, self.line("fetch"))

    def test_wrong_login_fails_without_showing_it(self):
        e2e.write_file(self.netrc, "machine 127.0.0.1 login node password s3cret-wrong\n")
        self.node_settings(FETCH=self.url + "/HOSTPKT.QWK", NETRC="netrc")
        host_qwk(os.path.join(self.hub, "HOSTPKT.QWK"), b"x")
        self.assert_status(78)
        self.assertIn("fetch: FAILED: %s/HOSTPKT.QWK: " % self.url, self.line("fetch"))
        self.assertNotIn("s3cret", self.err)
        self.assertEqual(os.listdir(self.host), [])

    def test_a_silent_host_times_out(self):
        # Takes the connection and never answers.
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        url = "ftp://127.0.0.1:%d/HOSTPKT.QWK" % listener.getsockname()[1]
        self.node_settings(FETCH=url, TIMEOUT="2")
        # Out of reach: retry later; heard at once at a URL that never worked.
        self.assert_status(75, verbose=False)
        self.assertIn("fetch: %s: " % url, self.line("fetch"))
        self.assertIn("timed out", self.line("fetch"))
        self.assertIn("no packet has gone to or come from this URL yet", self.line("fetch"))
        self.assertEqual(os.listdir(self.host), [])


def self_signed(dir, bits=2048, name="cert"):
    """A self-signed certificate for 127.0.0.1 (NAME.pem), its key, and its
    public key's pin in libcurl's form."""
    cert, key = os.path.join(dir, name + ".pem"), os.path.join(dir, name + "-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:%d" % bits, "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    der = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=der,
                         check=True, capture_output=True).stdout
    digest = subprocess.run(["openssl", "dgst", "-sha256", "-binary"], input=der, check=True,
                            capture_output=True).stdout
    import base64
    return cert, key, "sha256//" + base64.b64encode(digest).decode()


class HubCase(NodeCase):
    """A node against a stand-in of the hub: its packet HOSTPKT.QWK waits in
    self.hub, the node's HOSTPKT.REP waits to be sent; the node's login is in
    its netrc file."""

    LOGIN = ("node", "s3cret-word")

    def setUp(self):
        super().setUp()
        self.netrc = os.path.join(self.dir, "netrc")
        e2e.write_file(self.netrc, "machine 127.0.0.1 login %s password %s\n" % self.LOGIN)
        os.chmod(self.netrc, stat.S_IRUSR | stat.S_IWUSR)
        self.hub_qwk = os.path.join(self.hub, "HOSTPKT.QWK")
        self.hub_rep = os.path.join(self.hub, "HOSTPKT.REP")

    def hub_server(self, kind, *tls):
        python = python_with_pyftpdlib() if kind == "ftp" else sys.executable
        server = Server(python, HUBS, kind, self.hub, *self.LOGIN, *tls)
        self.addCleanup(server.stop)
        return server.port

    def prepare(self, *, packet=True, rep_waiting=False, answer=None, delay=None):
        """The hub's and the node's state before a row; `rep_waiting` True
        for a REP of the hub's own, or the bytes of one."""
        for name in ("HOSTPKT.QWK", "HOSTPKT.REP", "answer", "delay", "requests"):
            e2e.discard(os.path.join(self.hub, name))
        # Each row's packet is new to the node.
        e2e.discard(os.path.join(self.work, "velk-node.ledger"),
                    os.path.join(self.work, "velk-node.sent"))
        for f in os.listdir(self.imported):
            os.remove(os.path.join(self.imported, f))
        e2e.discard(self.host_qwk, self.host_rep, self.node_rep)
        if packet:
            host_qwk(self.hub_qwk, b"from the hub")
        if rep_waiting is not False:
            e2e.write_file(self.hub_rep, b"the hub's own" if rep_waiting is True else rep_waiting)
        if answer:
            e2e.write_file(os.path.join(self.hub, "answer"), str(answer))
        if delay:
            e2e.write_file(os.path.join(self.hub, "delay"), str(delay))
        node_qwk(self.node_qwk, b"to the hub")
        # Converted to HOSTPKT.REP before this run's send.
        self.assertEqual(self.velk("HOSTPKT", "O").returncode, 0)
        os.remove(self.node_qwk)

    def requests(self):
        path = os.path.join(self.hub, "requests")
        return e2e.read_file(path).decode().splitlines() if os.path.exists(path) else []

    def check_row(self, row, status, said, fetched, sent, requests=None):
        """`said`: None for a run that writes nothing to standard error, else
        a text its lines hold. `fetched`: the hub's packet was taken (and is
        gone from the hub, imported once). `sent`: the hub holds our REP."""
        offered = os.path.exists(self.hub_qwk)
        self.assertEqual(self.run_node(verbose=False), status, self.err)
        if said is None:
            self.assertEqual(self.err, "")
        else:
            self.assertIn(said, self.err)
        self.assertEqual(os.path.exists(self.hub_qwk), offered and not fetched)
        self.assertEqual(self.imports(), [[b"from the hub"]] if fetched else [])
        self.assertFalse(os.path.exists(self.host_qwk + ".PART"))
        self.assertFalse(os.path.exists(self.host_qwk))
        if sent:
            self.assertEqual(rep_texts(self.hub_rep, "HOSTPKT.MSG"), [b"to the hub"])
        self.assertEqual(os.path.exists(self.host_rep), not sent)
        if requests is not None:
            self.assertEqual(self.requests(), requests)
        self.assertNotIn("s3cret", self.err)


class NodeAgainstAWebHub(HubCase):
    def test_each_answer_of_the_hub(self):
        url = "http://127.0.0.1:%d" % self.hub_server("http")
        confirm = "POST /qwk?received=%d -"
        post = "POST /rep application/octet-stream"
        rows = [
            # name, prepare(), extra settings, status, said, fetched, sent, requests
            ("packet and REP", {}, {}, 0, None, True, True,
             ["GET /qwk -", confirm, post]),
            ("no new messages", {"packet": False}, {}, 0, None, False, True,
             ["GET /qwk -", post]),
            # Busy for less than BUSY_HOURS: the LOG's alone, retry later.
            ("still packing", {"answer": 503}, {}, 75, None, False, True, None),
            ("404", {"answer": 404}, {}, 0, None, False, True, None),
            ("410", {"answer": 410}, {}, 0, None, False, True, None),
            ("our last REP waits", {"rep_waiting": True}, {}, 75, None, True, False, None),
            ("no confirmation", {}, {"CONFIRM": "no"}, 0, None, False, True,
             ["GET /qwk -", post]),
            ("PUT", {"packet": False}, {"SEND_METHOD": "PUT"}, 1,
             "send: FAILED: %s/rep: the host answered HTTP 404" % url, False, False,
             ["GET /qwk -", "PUT /rep -"]),
            ("no login", {}, {"NETRC": ""}, 78, "the host answered HTTP 403 (login refused)",
             False, False, None),
        ]
        # Before any packet came from the URL, a 404 is a wrong FETCH.
        self.prepare(answer=404)
        self.node_settings(FETCH=url + "/qwk", NETRC="netrc")
        self.assertEqual(self.run_node(verbose=False), 78, self.err)
        self.assertIn("fetch: FAILED: %s/qwk: the host answered HTTP 404, and no packet has come "
                      "from this URL yet" % url, self.err)
        for name, hub, keys, status, said, fetched, sent, requests in rows:
            with self.subTest(name):
                self.prepare(**hub)
                size = os.path.getsize(self.hub_qwk) if os.path.exists(self.hub_qwk) else 0
                settings = dict(FETCH=url + "/qwk", SEND=url + "/rep", NETRC="netrc",
                                IMPORT="%s import [FILE]" % self.board)
                settings.update(keys)
                self.node_settings(**{k: v for k, v in settings.items() if v})
                if requests:
                    requests = [r.replace("%d", str(size)) for r in requests]
                if name == "no confirmation":
                    # Served again on the next GET: the hub keeps it.
                    fetched = False
                    self.assertEqual(self.run_node(verbose=False), 0, self.err)
                    self.assertEqual(self.err, "")
                    self.assertEqual(self.imports(), [[b"from the hub"]])
                    self.assertTrue(os.path.exists(self.hub_qwk))
                    continue
                self.check_row(name, status, said, fetched, sent, requests)
                if name == "our last REP waits":
                    self.assertEqual(e2e.read_file(self.hub_rep), b"the hub's own")

    def test_certificates(self):
        cert, key, pin = self_signed(self.dir)
        url = "https://127.0.0.1:%d" % self.hub_server("http", cert, key)
        # A stock hub's own certificate: a 1536-bit key.
        weak_cert, weak_key, weak_pin = self_signed(self.dir, 1536, "weak")
        weak = "https://127.0.0.1:%d" % self.hub_server("http", weak_cert, weak_key)
        wrong = "sha256//" + "A" * 43 + "="
        for name, base, keys, status, said in (
                ("system store", url, {}, 1, "SSL certificate problem"),
                ("CAFILE", url, {"CAFILE": "cert.pem"}, 0, None),
                ("CAFILE and its pin", url, {"CAFILE": "cert.pem", "PINNEDKEY": pin}, 0, None),
                ("wrong pin", url, {"CAFILE": "cert.pem", "PINNEDKEY": wrong}, 1, "public key"),
                ("a weak key", weak, {"CAFILE": "weak.pem"}, 1,
                 "key too weak; a hub's own certificate with such a key is taken only with "
                 "TLS_LEGACY_KEY = yes and CAFILE or PINNEDKEY (see velk-node(1))"),
                ("a weak key taken", weak, {"CAFILE": "weak.pem", "TLS_LEGACY_KEY": "yes"}, 0,
                 None),
                ("a weak key pinned but not trusted", weak, {"PINNEDKEY": weak_pin, "TLS_LEGACY_KEY": "yes"}, 1,
                 "SSL certificate problem"),
                ("the legacy level for another certificate", weak,
                 {"CAFILE": "cert.pem", "TLS_LEGACY_KEY": "yes"}, 1, "SSL certificate problem"),
        ):
            with self.subTest(name):
                url = base
                self.prepare()
                self.node_settings(FETCH=url + "/qwk", SEND=url + "/rep", NETRC="netrc",
                                   IMPORT="%s import [FILE]" % self.board, **keys)
                self.check_row(name, status, said, status == 0, status == 0)


class NodeAgainstAnFtpHub(HubCase):
    def test_each_answer_of_the_hub(self):
        url = "ftp://127.0.0.1:%d" % self.hub_server("ftp")
        rows = [
            # name, prepare(), SEND, status, said, fetched, sent, requests
            ("packet and REP after a silent wait", {"delay": 2}, "/", 0, None, True, True,
             ["USER", "SIZE HOSTPKT.QWK", "RETR HOSTPKT.QWK", "USER", "SIZE HOSTPKT.REP",
              "USER", "STOR HOSTPKT.REP", "USER", "SIZE HOSTPKT.REP"]),
            ("no new messages", {"packet": False}, "/", 0, None, False, True, None),
            ("packing timed out", {"answer": 451}, "/", 75, None, False, False, None),
            ("one session per account", {"answer": 421}, "/", 75, None, False, False, None),
            ("our last REP waits", {"rep_waiting": True}, "/", 75, None, True, False, None),
            # No message in it (an upload cut off at once leaves one): ours goes.
            ("an empty REP left on the hub", {"rep_waiting": b""}, "/", 0, None, True, True,
             None),
            ("another name", {"packet": False}, "/UPLOAD.REP", 1,
             "send: FAILED: %s/UPLOAD.REP: " % url, False, False, None),
            # SIZE is no answer about the packet: RETR is asked without it.
            ("550 to SIZE", {"answer": "nosize"}, "/", 0, None, True, True,
             ["USER", "SIZE HOSTPKT.QWK", "USER", "RETR HOSTPKT.QWK", "USER", "SIZE HOSTPKT.REP",
              "USER", "STOR HOSTPKT.REP", "USER", "SIZE HOSTPKT.REP"]),
            ("550 Permission denied", {"answer": "denied"}, "/", 0,
             "fetch: %s/HOSTPKT.QWK: the host answered \"550 Permission denied.\"; taken as no "
             "packet this time" % url, False, True, None),
            ("a short copy on the hub", {"answer": "short"}, "/", 1,
             "send: FAILED: %s/HOSTPKT.REP: the host holds " % url, True, False, None),
        ]
        for name, hub, send, status, said, fetched, sent, requests in rows:
            with self.subTest(name):
                self.prepare(**hub)
                self.node_settings(FETCH=url + "/HOSTPKT.QWK", SEND=url + send, NETRC="netrc",
                                   TIMEOUT="20", IMPORT="%s import [FILE]" % self.board)
                self.check_row(name, status, said, fetched, sent, requests)
                if name == "our last REP waits":
                    self.assertEqual(e2e.read_file(self.hub_rep), b"the hub's own")
                    self.assertNotIn("STOR HOSTPKT.REP", self.requests())

    def test_a_hub_that_hides_a_waiting_rep(self):
        """The next upload waits SEND_WAIT: sooner it would replace a REP the
        hub has not imported."""
        url = "ftp://127.0.0.1:%d" % self.hub_server("ftp")
        self.prepare(packet=False, answer="hides")
        self.node_settings(SEND=url + "/", NETRC="netrc", TIMEOUT="20",
                           EXPORT="%s export [FILE]" % self.board)
        self.assert_status(0)
        self.assertIn("(the host does not show it, so its size was not checked)",
                      self.line("send"))
        first = e2e.read_file(self.hub_rep)
        node_qwk(os.path.join(self.dir, "outbox.qwk"), b"while the first waits")
        self.assert_status(0)
        self.assertIn("/HOSTPKT.REP waits: the last REP packet went to the host at ",
                      self.line("send"))
        self.assertEqual(e2e.read_file(self.hub_rep), first)
        self.assertEqual(rep_texts(self.host_rep, "HOSTPKT.MSG"), [b"while the first waits"])
        # The hub imports the first; the wait over, the second goes.
        os.rename(self.hub_rep, self.hub_rep + ".imported")
        self.node_settings(SEND=url + "/", NETRC="netrc", TIMEOUT="20", SEND_WAIT="1")
        sleep(1.2)
        self.assert_status(0)
        self.assertEqual(rep_texts(self.hub_rep + ".imported", "HOSTPKT.MSG"), [b"to the hub"])
        self.assertEqual(rep_texts(self.hub_rep, "HOSTPKT.MSG"), [b"while the first waits"])
        self.assertFalse(os.path.exists(self.host_rep))

    def test_explicit_tls(self):
        cert, key, pin = self_signed(self.dir)
        secure = "ftp://127.0.0.1:%d" % self.hub_server("ftp", cert, key)
        plain = "ftp://127.0.0.1:%d" % self.hub_server("ftp")
        wrong = "sha256//" + "A" * 43 + "="
        for name, url, keys, status, said in (
                ("system store", secure, {}, 1, "SSL certificate problem"),
                ("CAFILE", secure, {"CAFILE": "cert.pem"}, 0, None),
                ("CAFILE and its pin", secure, {"CAFILE": "cert.pem", "PINNEDKEY": pin}, 0, None),
                ("wrong pin", secure, {"CAFILE": "cert.pem", "PINNEDKEY": wrong}, 1, "public key"),
                ("a plain server", plain, {"CAFILE": "cert.pem"}, 1, "fetch: FAILED: "),
        ):
            with self.subTest(name):
                self.prepare()
                self.node_settings(FETCH=url + "/HOSTPKT.QWK", SEND=url + "/", NETRC="netrc",
                                   TLS="required", TIMEOUT="20",
                                   IMPORT="%s import [FILE]" % self.board, **keys)
                self.check_row(name, status, said, status == 0, status == 0)
                if name == "a plain server":
                    self.assertEqual(self.requests(), [])  # not even the login went


class HostileHosts(HubCase):
    """Whatever the host answers, nothing is lost, no login goes astray, and
    the next run starts afresh."""

    def test_hostile_answers_of_a_web_host(self):
        url = "http://127.0.0.1:%d" % self.hub_server("http")
        bad1 = os.path.join(self.host, "HOSTPKT.QWK.BAD1")
        rows = [
            # answer, extra settings, the failure line, a file moved aside, our REP kept
            ("html", {}, "the answer (39 bytes) is no QWK packet; moved aside as " + bad1, True,
             False),
            ("nolocation", {}, "the host answered HTTP 301 without a Location", False, False),
            ("cut", {}, "is no QWK packet; moved aside as " + bad1, True, False),
            ("huge", {}, "larger than MAXSIZE (1073741824 bytes)", False, False),
            ("endless", {"MAXSIZE": "1000000"}, "larger than MAXSIZE (1000000 bytes)", False,
             False),
            ("early", {}, "send: FAILED: %s/rep: " % url, False, True),
            # A REP the socket buffers hold whole: the answer came before the
            # body went.
            ("early, small", {}, "send: FAILED: %s/rep: the host answered HTTP 200 before it "
             "took the packet (0 of " % url, False, True),
            # Hung up on after 1 KiB, whatever it answered: a transfer cut
            # off, tried again on the next run.
            ("partial", {}, "/HOSTPKT.REP kept: the next run adds to it and sends all of it",
             False, True),
            ("page", {}, "send: FAILED: %s/rep: the host answered HTTP 200 with a web page, "
             "not a receipt; the packet is kept" % url, False, True),
        ]
        for name, keys, said, aside, kept in rows:
            answer = name.split(",")[0]
            with self.subTest(name):
                self.prepare(answer=answer)
                e2e.discard(bad1)
                if name in ("early", "partial"):
                    # Larger than what the sockets buffer, under the hub's 4 MiB.
                    e2e.write_zip(self.host_rep, {"HOSTPKT.MSG": os.urandom(3 << 20)})
                    rep = e2e.read_file(self.host_rep)
                self.node_settings(FETCH=url + "/qwk", SEND=url + "/rep", NETRC="netrc",
                                   IMPORT="%s import [FILE]" % self.board, **keys)
                self.assertEqual(self.run_node(verbose=True), 75 if name == "partial" else 1,
                                 self.err)
                self.assertIn(said, self.err)
                self.assertEqual(os.path.exists(bad1), aside)
                for left in ("HOSTPKT.QWK", "HOSTPKT.QWK.PART"):
                    self.assertFalse(os.path.exists(os.path.join(self.host, left)))
                self.assertEqual(os.path.exists(self.host_rep), kept)
                # The next run, with the host sane again, takes everything.
                os.remove(os.path.join(self.hub, "answer"))
                self.assertEqual(self.run_node(verbose=False), 0, self.err)
                self.assertEqual(self.err, "")
                self.assertEqual(self.imports(), [[b"from the hub"]])
                if name in ("early", "partial"):
                    self.assertEqual(e2e.read_file(self.hub_rep), rep)
                else:
                    self.assertEqual(rep_texts(self.hub_rep, "HOSTPKT.MSG"), [b"to the hub"])

    def test_a_redirect_keeps_the_login_safe(self):
        cert, key, _ = self_signed(self.dir)
        secure = "https://127.0.0.1:%d" % self.hub_server("http", cert, key)
        # A plain server that counts what comes to it.
        plain_root = os.path.join(self.dir, "plain")
        os.makedirs(plain_root)
        plain = Server(sys.executable, HUBS, "http", plain_root, *self.LOGIN)
        self.addCleanup(plain.stop)
        port = plain.port
        for target, said in (
                ("http://127.0.0.1:%d/qwk" % port, "HTTP 302 to a http URL; not followed"),
                ("https://localhost:%d/qwk" % port, "HTTP 302 to another host; not followed"),
        ):
            with self.subTest(target):
                self.prepare(answer="redirect:" + target)
                self.node_settings(FETCH=secure + "/qwk", NETRC="netrc", CAFILE="cert.pem")
                self.assertEqual(self.run_node(verbose=False), 1, self.err)
                self.assertIn(said, self.err)
                self.assertFalse(os.path.exists(os.path.join(plain_root, "requests")))

    def test_a_planted_part_link_writes_nowhere(self):
        url = "http://127.0.0.1:%d" % self.hub_server("http")
        victim = os.path.join(self.dir, "victim")
        part = self.host_qwk + ".PART"
        for packet in (False, True):
            with self.subTest(packet=packet):
                self.prepare(packet=packet)
                e2e.write_file(victim, b"precious")
                e2e.discard(part)
                os.symlink(victim, part)
                self.node_settings(FETCH=url + "/qwk", NETRC="netrc",
                                   IMPORT="%s import [FILE]" % self.board)
                self.assertEqual(self.run_node(verbose=False), 0, self.err)
                self.assertEqual(e2e.read_file(victim), b"precious")
                self.assertFalse(os.path.lexists(part))
                self.assertEqual(self.imports(), [[b"from the hub"]] if packet else [])

    def test_sftp_without_known_hosts_connects_nowhere(self):
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(0.5)
        self.node_settings(FETCH="sftp://127.0.0.1:%d/HOSTPKT.QWK" % listener.getsockname()[1],
                           NETRC="netrc")
        for env, said in (
                ({"PATH": e2e.BIN + ":/usr/bin:/bin"},
                 "an sftp URL needs a known-hosts file: set KNOWNHOSTS (there is no HOME)"),
                (e2e.program_env(self.dir),
                 "the known-hosts file %s/.ssh/known_hosts cannot be read" % self.dir),
        ):
            with self.subTest(said):
                r = subprocess.run([e2e.program("velk-node"), self.settings], env=env,
                                   capture_output=True, timeout=e2e.WAIT_SECONDS)
                self.assertEqual(r.returncode, 78, r.stderr)
                self.assertIn(said.encode(), r.stderr)
                with self.assertRaises(socket.timeout):
                    listener.accept()


class ExactlyOnce(HubCase):
    """Whatever else runs in the node directory, every message crosses once."""

    def start_node(self, settings=None):
        return subprocess.Popen([e2e.program("velk-node"), settings or self.settings],
                                cwd=self.dir, env=e2e.program_env(self.dir),
                                stderr=subprocess.PIPE)

    def wait_for(self, what, process):
        deadline = monotonic() + e2e.WAIT_SECONDS
        while not what():
            self.assertLess(monotonic(), deadline, "never happened")
            if process.poll() is not None:
                self.fail("velk-node ended first: " + process.stderr.read().decode())
            sleep(0.02)

    def test_a_packet_offered_again_is_imported_once(self):
        # A drop box keeps what it offers.
        self.node_settings(FETCH="file://%s/" % self.hub, IMPORT="%s import [FILE]" % self.board)
        host_qwk(self.hub_qwk, b"first")
        for _ in range(3):
            self.assert_status(0)
        self.assertEqual(self.imports(), [[b"first"]])
        self.assertIn("was converted before; removed, not converted again", self.line("inbound"))
        host_qwk(self.hub_qwk, b"second")
        self.assert_status(0)
        self.assertEqual(self.imports(), [[b"first"], [b"second"]])

    def test_velk_run_during_an_import_loses_nothing(self):
        # The board's import runs velk itself, as a sysop's hand would.
        later = os.path.join(self.dir, "later.qwk")
        host_qwk(later, b"second")
        script = os.path.join(self.dir, "import-and-velk")
        e2e.write_file(script, '#!/bin/sh\ncp "%s" "%s"\n(cd "%s" && velk HOSTPKT I >/dev/null '
                               '2>&1; echo $? > "%s/velk.rc")\nexec "%s" import "$1"\n'
                       % (later, self.host_qwk, self.work, self.dir, self.board))
        os.chmod(script, 0o755)
        self.node_settings(IMPORT=script + " [FILE]")
        host_qwk(self.host_qwk, b"first")
        self.assert_status(0)
        self.assertEqual(e2e.read_file(os.path.join(self.dir, "velk.rc")), b"1\n")
        self.assertEqual(self.imports(), [[b"first"]])
        self.assertTrue(os.path.exists(self.host_qwk))
        self.node_settings(IMPORT="%s import [FILE]" % self.board)
        self.assert_status(0)
        self.assertEqual(self.imports(), [[b"first"], [b"second"]])

    def test_velk_run_during_a_send_loses_nothing(self):
        url = "http://127.0.0.1:%d" % self.hub_server("http")
        self.prepare(packet=False, answer="slow")
        self.node_settings(SEND=url + "/rep", NETRC="netrc")
        node = self.start_node()
        self.wait_for(lambda: "POST /rep application/octet-stream" in self.requests(), node)
        node_qwk(self.node_qwk, b"while sending")
        r = self.velk("HOSTPKT", "O")
        self.assertEqual(node.wait(e2e.WAIT_SECONDS), 0, node.stderr.read().decode())
        node.stderr.close()
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(rep_texts(self.hub_rep, "HOSTPKT.MSG"), [b"to the hub"])
        self.assertTrue(os.path.exists(self.node_qwk))
        # Once the hub took ours, the next run sends the rest.
        os.remove(self.hub_rep)
        os.remove(os.path.join(self.hub, "answer"))
        self.assert_status(0)
        self.assertEqual(rep_texts(self.hub_rep, "HOSTPKT.MSG"), [b"while sending"])

    def test_sigterm_during_import_imports_once_in_all(self):
        started = os.path.join(self.dir, "started")
        script = os.path.join(self.dir, "slow-import")
        e2e.write_file(script, '#!/bin/sh\n: > "%s"\nsleep 1\nexec "%s" import "$1"\n'
                       % (started, self.board))
        os.chmod(script, 0o755)
        self.node_settings(FETCH="file://%s/" % self.hub, IMPORT=script + " [FILE]")
        host_qwk(self.hub_qwk, b"once")
        node = self.start_node()
        self.wait_for(lambda: os.path.exists(started), node)
        # To velk-node alone: passed on to the import's own process group,
        # which it stops before it took anything.
        node.terminate()
        _, err = node.communicate(timeout=e2e.WAIT_SECONDS)
        self.assertEqual(node.returncode, 1, err)
        self.assertIn(b"import: FAILED: a signal came: the steps after import were skipped", err)
        self.assertEqual(self.imports(), [])
        self.assertTrue(os.path.exists(self.node_rep))
        # The next run imports it; the drop box offers the packet again: not
        # imported twice.
        self.node_settings(FETCH="file://%s/" % self.hub, IMPORT="%s import [FILE]" % self.board)
        self.assert_status(0)
        self.assertEqual(self.imports(), [[b"once"]])

    def test_sigterm_during_a_transfer_stops_it(self):
        url = "ftp://127.0.0.1:%d" % self.hub_server("ftp")
        self.prepare(delay=5)
        self.node_settings(FETCH=url + "/HOSTPKT.QWK", SEND=url + "/", NETRC="netrc",
                           TIMEOUT="20")
        node = self.start_node()
        self.wait_for(lambda: "RETR HOSTPKT.QWK" in self.requests(), node)
        began = monotonic()
        node.terminate()
        _, err = node.communicate(timeout=e2e.WAIT_SECONDS)
        self.assertLess(monotonic() - began, 4, "the transfer did not stop")
        self.assertEqual(node.returncode, 1, err)
        self.assertIn(b"fetch: FAILED: %s/HOSTPKT.QWK: stopped by a signal" % url.encode(), err)
        self.assertIn(b"fetch: FAILED: a signal came: the steps after fetch were skipped", err)
        self.assertEqual(os.listdir(self.host), ["HOSTPKT.REP"])  # no .PART, not sent
        self.assertTrue(os.path.exists(self.hub_qwk))

    def test_a_hung_board_command_is_killed(self):
        script = os.path.join(self.dir, "hang")
        e2e.write_file(script, "#!/bin/sh\nexec sleep 600\n")
        os.chmod(script, 0o755)
        self.node_settings(IMPORT=script + " [FILE]", COMMAND_TIMEOUT="1")
        e2e.write_zip(self.node_rep, {"NODEPKT.MSG": b"x" * 128})
        began = monotonic()
        self.assert_status(1, verbose=False)
        self.assertLess(monotonic() - began, e2e.WAIT_SECONDS)
        self.assertIn("ran longer than COMMAND_TIMEOUT (1 seconds) and was killed", self.err)
        self.assertTrue(os.path.exists(self.node_rep))


if __name__ == "__main__":
    unittest.main()
