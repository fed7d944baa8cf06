#!/usr/bin/env python3
"""End-to-end runs of the installed velkcfg in a real 80 x 25 terminal (tmux):
the whole chain of screens on ZIP packets made with the installed pkzip, the
installed velk converting with the files it wrote, a terminal that is too
small, and the terminal given back after every way out."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile

PREFIX = os.environ.get("VELK_PREFIX", "/usr/local")
BIN = os.path.join(PREFIX, "bin")
VELKCFG = os.path.join(BIN, "velkcfg")
WAIT_SECONDS = 30

NODE_CONFERENCES = [(0, "Main Board"), (10, "General"), (20, "Fishing")]
# Host number 7 lies past the host table's last position, so the builder finds
# no net status for it and offers the mirrored file.
HOST_CONFERENCES = [(0, "Main"), (1, "GENERAL"), (7, "Angling"), (3, "Boats")]


def control_dat(sysop, conferences):
    lines = ["Test Board", "Testville", "555-0100", sysop + ", Sysop", "00000,TEST",
             "03-07-2026,09:05:00", "SOMEONE", "", "0", "0", str(len(conferences) - 1)]
    for number, name in conferences:
        lines += [str(number), name]
    lines += ["WELCOME", "NEWS", "GOODBYE"]
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


def header_block(number, conference, blocks):
    h = bytearray(b" " * 128)
    h[1:8] = str(number).ljust(7).encode()
    h[8:16] = b"03-07-26"
    h[16:21] = b"09:05"
    h[21:46] = b"ALL".ljust(25)
    h[46:71] = b"SOMEONE".ljust(25)
    h[71:96] = (b"CONFERENCE %d" % conference).ljust(25)
    h[116:122] = str(blocks).ljust(6).encode()
    h[122] = 0xE1
    h[123:125] = conference.to_bytes(2, "little")
    return bytes(h)


def messages_dat(conferences):
    out = b"Produced by a test".ljust(128)
    for i, (number, _) in enumerate(conferences, 1):
        out += header_block(i, number, 2) + (b"Body of conference %d\xe3" % number).ljust(128)
    return out


def rep_messages(rep_path):
    """(conference, text) of each message in the REP packet's message file."""
    with zipfile.ZipFile(rep_path) as z:
        names = [n for n in z.namelist() if n.upper().endswith(".MSG")]
        assert len(names) == 1, names
        data = z.read(names[0])
    out = []
    pos = 128
    while pos + 128 <= len(data):
        header = data[pos:pos + 128]
        blocks = int(header[116:122].strip() or b"0")
        if blocks < 1:
            break
        out.append((int.from_bytes(header[123:125], "little"),
                    data[pos + 128:pos + blocks * 128]))
        pos += blocks * 128
    return out


CONFERENCE_LINE = re.compile(r"^\s*(-?\d+),\s*(-?\d+),\s*([YNC])\s*;\s*(.*?)\s*$")


def config_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1").split("\r\n")


class TerminalSession:
    """One tmux server of its own with one 80 x 25 (or other) pane running
    velkcfg through a wrapper that records the terminal modes before and
    after, the program's process id and its exit status."""

    count = 0

    def __init__(self, root, start_dir, columns=80, rows=25):
        self.root = root
        # A server of its own each time: a server still ending keeps its socket.
        TerminalSession.count += 1
        self.socket = "velkcfg-test-%d" % TerminalSession.count
        self.state = os.path.join(root, "state")
        os.makedirs(self.state, exist_ok=True)
        wrapper = os.path.join(root, "run.sh")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n'
                    'cd "$1" || exit 99\n'
                    'stty -g > "$2/stty.before"\n'
                    'sh -c \'echo $$ > "$1/pid"; exec "$2"\' _ "$2" "$3"\n'
                    'echo $? > "$2/exit.tmp"\n'
                    'stty -g > "$2/stty.after"\n'
                    'mv "$2/exit.tmp" "$2/exit"\n'
                    # The pane stays, so its screen and cursor can be read.
                    'exec cat > /dev/null\n')
        os.chmod(wrapper, 0o755)
        self.env = {"PATH": BIN + ":/usr/bin:/bin", "HOME": root, "LANG": "C.UTF-8",
                    "TMUX_TMPDIR": root, "TERM": "xterm-256color"}
        self.tmux(["-f", "/dev/null", "new-session", "-d", "-x", str(columns), "-y", str(rows),
                   "-s", "cfg", "sh", wrapper, start_dir, self.state, VELKCFG])

    def tmux(self, args):
        r = subprocess.run(["tmux", "-L", self.socket, *args], env=self.env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env,
                       capture_output=True)

    def screen(self, joined=False):
        """The pane's text; joined puts lines that wrapped back together."""
        return self.tmux(["capture-pane", "-p", *(["-J"] if joined else []), "-t", "cfg"])

    def rows(self):
        return self.screen().split("\n")

    def keys(self, *names):
        self.tmux(["send-keys", "-t", "cfg", *names])

    def text(self, text):
        self.tmux(["send-keys", "-t", "cfg", "-l", text])

    def resize(self, columns, rows):
        self.tmux(["resize-window", "-t", "cfg", "-x", str(columns), "-y", str(rows)])

    def pane(self, fmt):
        return self.tmux(["display-message", "-p", "-t", "cfg", fmt]).strip()

    def poll(self, done, what):
        """Polls until done() gives a true value, for at most WAIT_SECONDS."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            value = done()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("waited for %s; the screen shows:\n%s" % (what, self.screen()))
            time.sleep(0.02)

    def wait_for(self, text):
        return self.poll(lambda: (lambda s: s if text in s else None)(self.screen()), repr(text))

    def state_file(self, name):
        path = os.path.join(self.state, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read().strip()

    def pid(self):
        return int(self.poll(lambda: self.state_file("pid"), "the process id"))

    def exit_status(self):
        return int(self.poll(lambda: self.state_file("exit"), "velkcfg to end"))

    def modes(self):
        return self.state_file("stty.before"), self.state_file("stty.after")


class VelkcfgTerminal(unittest.TestCase):
    def setUp(self):
        # Short, since the paths are typed into fields of 40 characters.
        self.dir = tempfile.mkdtemp(prefix="vcfg-", dir="/tmp")
        self.bbs = os.path.join(self.dir, "bbs")
        self.node = os.path.join(self.dir, "node")
        self.host = os.path.join(self.dir, "host")
        for d in (self.bbs, self.node, self.host):
            os.makedirs(d)
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, columns=80, rows=25):
        self.session = TerminalSession(self.dir, self.bbs, columns, rows)
        return self.session

    def make_packet(self, path, members):
        """A QWK packet packed by the installed pkzip from a directory of its own."""
        staging = tempfile.mkdtemp(dir=self.dir)
        for name, data in members.items():
            with open(os.path.join(staging, name), "wb") as f:
                f.write(data)
        r = subprocess.run([os.path.join(BIN, "pkzip"), path], cwd=staging,
                           env={"PATH": "/usr/bin:/bin"}, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(sorted(z.namelist()), sorted(members))
        shutil.rmtree(staging)

    def velk(self, *args):
        env = {"PATH": BIN + ":/usr/bin:/bin", "HOME": self.dir}
        return subprocess.run([os.path.join(BIN, "velk"), *args], cwd=self.bbs, env=env,
                              capture_output=True)

    def assert_terminal_given_back(self, s):
        before, after = s.modes()
        self.assertEqual(before, after, "terminal modes after velkcfg")
        self.assertEqual(s.pane("#{alternate_on}"), "0", "alternate screen left")
        self.assertEqual(s.pane("#{cursor_flag}"), "1", "cursor visible")

    def test_whole_chain_then_the_converter_uses_the_files(self):
        self.make_packet(os.path.join(self.node, "NODEPKT.QWK"), {
            "CONTROL.DAT": control_dat("Node Sysop", NODE_CONFERENCES),
            "MESSAGES.DAT": b"Produced by a test".ljust(128)})
        self.make_packet(os.path.join(self.host, "HOSTPKT.QWK"), {
            "CONTROL.DAT": control_dat("Host Sysop", HOST_CONFERENCES),
            "MESSAGES.DAT": messages_dat(HOST_CONFERENCES),
            "NETFLAGS.DAT": b"\x01" * 8})
        # Typed without a separator at the end; the builder adds "\".
        node_path = self.node.upper() + "\\"
        host_path = self.host.upper() + "\\"
        self.assertLessEqual(len(host_path), 40)

        s = self.start()
        screen = s.wait_for("or press any other key to proceed ...")
        self.assertTrue(screen.startswith("VELKCFG UTILITY - Version 1.00"), screen)
        self.assertEqual(s.rows()[2], "\u2550" * 79)  # the rule of byte 205
        s.keys("Enter")

        setup = s.wait_for("Press <F10> to CONTINUE, <Esc> to QUIT.")
        self.assertIn("(Example: PKZIP [FILE]) :   PKZIP -m [FILE]", s.rows()[5])
        # A resize paints the screen again at the top left, as much of it as
        # fits; growing back shows what the smaller terminal cut off.
        def clipped(text, columns, rows):
            return [l[:columns].rstrip() for l in text.split("\n")[:rows] if l[:columns].strip()]
        for columns, rows in ((60, 20), (100, 30), (80, 25)):
            s.resize(columns, rows)
            s.poll(lambda: s.pane("#{window_width}x#{window_height}") == "%dx%d" % (columns, rows)
                   and clipped(s.screen(), columns, rows) == clipped(setup, columns, rows),
                   "the setup screen at %d x %d" % (columns, rows))
        s.keys("Enter", "Enter")  # both commands as offered
        s.text("nodepkt")
        s.keys("Enter")
        s.text(self.node)
        s.keys("Enter")
        s.text("hostpkt.")  # the extension is cut off
        s.keys("Enter")
        s.text(self.host)
        s.keys("Enter")
        s.poll(lambda: s.rows()[14].endswith(": HOSTPKT") and s.rows()[16].endswith(host_path),
               "the stored host name and path")
        s.keys("F10")

        s.wait_for("DEFAULT TAGLINES FOR MESSAGES")
        s.text("Node tag line")
        s.keys("Enter")
        s.text("Host tag line")
        s.keys("Enter")
        s.text("y")  # overwrites the offered N
        s.keys("F10")

        s.wait_for("Press <F10> to continue, <F1> for previous screen, <Esc> to quit.")
        self.assertIn("the CONTROL.DAT file from your node packet, NODEPKT.QWK.", s.screen())
        s.keys("F10")

        s.wait_for("PRESS <F10> FOR NEXT SCREEN, <F1> FOR PREVIOUS SCREEN")
        self.assertIn("NODEPKT (node)", s.rows()[9])
        s.keys("Down", "Space")  # General: the host's GENERAL is pre-selected
        s.poll(lambda: re.search(r"\u221a \u2502 +10 \u2502 General +\u2551 GENERAL +\u2502 +1 ",
                                 s.rows()[14]), "General paired with GENERAL")
        s.keys("Down", "Space")  # Fishing: no host conference of that name
        s.wait_for("PGUP/PGDN       to select HOST Conference")
        s.keys("NPage", "NPage")  # past GENERAL to Angling
        s.poll(lambda: re.search(r"\u221a \u2502 +20 \u2502 Fishing +\u2551 Angling +\u2502 +7 ",
                                 s.rows()[15]), "Fishing paired with Angling")
        s.keys("F10")

        s.wait_for("WE'RE NOW READY TO CREATE YOUR HOSTPKT.CFG FILE")
        s.keys("Enter")
        s.wait_for("-------- Press a key to continue --------")
        self.assertIn("WRITING FILE ... DONE", s.screen())
        s.keys("Space")
        s.wait_for("Do you want to create a second .CFG file?  (Press Y or N)")
        s.text("y")
        s.wait_for("The NODEPKT.CFG file just created may be edited with any ascii")
        s.keys("Space")
        self.assertEqual(s.exit_status(), 0)
        self.assert_terminal_given_back(s)

        self.assertFalse(os.path.exists(os.path.join(self.bbs, "work")))
        first = config_lines(os.path.join(self.bbs, "HOSTPKT.CFG"))
        second = config_lines(os.path.join(self.bbs, "NODEPKT.CFG"))
        values = [l for l in first if l and not l.startswith(";")]
        self.assertEqual(values[:9], ["NODEPKT", "Node Sysop", "Host Sysop", node_path,
                                      host_path, "Node tag line", "Host tag line",
                                      "PKZIP -m [FILE]", "PKUNZIP [FILE]"])
        pairs = [CONFERENCE_LINE.match(l).groups() for l in values[9:]]
        self.assertEqual(pairs, [("10", "1", "Y", "General/GENERAL"),
                                 ("20", "7", "Y", "Fishing/Angling")])
        values = [l for l in second if l and not l.startswith(";")]
        self.assertEqual(values[:9], ["HOSTPKT", "Host Sysop", "Node Sysop", host_path,
                                      node_path, "Host tag line", "Node tag line",
                                      "PKZIP -m [FILE]", "PKUNZIP [FILE]"])
        pairs = [CONFERENCE_LINE.match(l).groups() for l in values[9:]]
        self.assertEqual(pairs, [("1", "10", "Y", "GENERAL/General"),
                                 ("7", "20", "Y", "Angling/Fishing")])

        # Inbound with the first file, then the host packet imported through
        # the mirrored file's outbound run: both renumber into the node's
        # conferences, drop the unpaired ones and close with the host's
        # tagline (the mirrored file holds it as its node tagline).
        rep = os.path.join(self.node, "NODEPKT.REP")
        for args in (("hostpkt", "I"), ("NODEPKT", "O")):
            with self.subTest(run=args):
                if os.path.exists(rep):
                    os.remove(rep)
                r = self.velk(*args)
                self.assertEqual(r.returncode, 0, r.stdout.decode() + r.stderr.decode())
                got = rep_messages(rep)
                self.assertEqual([c for c, _ in got], [10, 20])
                self.assertIn(b"Body of conference 1\xe3", got[0][1])
                self.assertIn(b"Body of conference 7\xe3", got[1][1])
                for _, text in got:
                    self.assertIn(b"Host tag line", text)

    def test_small_terminal_gets_a_message_and_a_failure_status(self):
        for columns, rows in ((79, 25), (80, 24), (40, 10)):
            with self.subTest(size=(columns, rows)):
                s = self.start(columns, rows)
                status = s.exit_status()
                screen = s.screen(joined=True)
                s.close()
                self.assertNotEqual(status, 0)
                self.assertIn("velkcfg: the terminal has %d x %d characters; at least 80 x 25"
                              " are needed" % (columns, rows), screen)
                self.assertEqual(os.listdir(self.bbs), [])
                os.remove(os.path.join(self.dir, "state", "exit"))

    def test_every_way_out_gives_the_terminal_back(self):
        def esc_on_intro(s):
            s.wait_for("or press any other key to proceed ...")
            s.keys("Escape")

        def esc_in_a_field(s):
            s.wait_for("or press any other key to proceed ...")
            s.keys("Enter")
            s.wait_for("Press <F10> to CONTINUE, <Esc> to QUIT.")
            s.keys("Insert")  # the block cursor of insert mode is on when Esc comes
            s.text("x")
            s.keys("Escape")

        def esc_on_an_error_screen(s):
            s.wait_for("or press any other key to proceed ...")
            s.keys("Enter")
            s.wait_for("Press <F10> to CONTINUE, <Esc> to QUIT.")
            s.keys("F10")
            s.wait_for("ERROR!  File .QWK cannot be found!")
            s.keys("Escape")

        def signal_to(sig):
            def way(s):
                s.wait_for("or press any other key to proceed ...")
                os.kill(s.pid(), sig)
            return way

        for name, way, status in (("Esc on the intro", esc_on_intro, 0),
                                  ("Esc in a field", esc_in_a_field, 0),
                                  ("Esc on an error screen", esc_on_an_error_screen, 0),
                                  ("SIGTERM", signal_to(signal.SIGTERM), 128 + signal.SIGTERM),
                                  ("SIGINT", signal_to(signal.SIGINT), 128 + signal.SIGINT),
                                  ("SIGHUP", signal_to(signal.SIGHUP), 128 + signal.SIGHUP)):
            with self.subTest(way=name):
                s = self.start()
                try:
                    way(s)
                    self.assertEqual(s.exit_status(), status)
                    self.assert_terminal_given_back(s)
                finally:
                    s.close()
                    shutil.rmtree(os.path.join(self.dir, "state"))
                    self.session = None


if __name__ == "__main__":
    unittest.main()
