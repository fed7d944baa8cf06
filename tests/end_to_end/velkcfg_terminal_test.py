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
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import qwk_rules  # noqa: E402

NODE_CONFERENCES = [(0, "Main Board"), (10, "General"), (20, "Fishing")]
# Host number 7 lies past the host table's last position and past the four
# net-status bytes of the host packet, so the builder finds no net status for
# it and offers the mirrored file.
HOST_CONFERENCES = [(0, "Main"), (1, "GENERAL"), (7, "Angling"), (3, "Boats")]


def messages_dat(conferences):
    """One message in each of the conferences."""
    return e2e.messages_dat(*(
        e2e.qwk_message(i, number, b"Body of conference %d\xe3" % number,
                        subject=b"CONFERENCE %d" % number)
        for i, (number, _) in enumerate(conferences, 1)))


def rep_messages(rep_path):
    """(conference, text) of each message in the REP packet's message file."""
    return [(int.from_bytes(header[123:125], "little"), text)
            for header, text in qwk_rules.messages(e2e.read_member(rep_path, ".MSG"))]


CONFERENCE_LINE = re.compile(r"^\s*(-?\d+),\s*(-?\d+),\s*([YNC])\s*;\s*(.*?)\s*$")


def config_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1").split("\r\n")


class TerminalSession(e2e.TmuxSession):
    """velkcfg in a tmux session of its own with one 80 x 25 (or other) pane,
    through a wrapper that records the terminal modes before and after, the
    program's process id and its exit status."""

    def __init__(self, root, start_dir, columns=80, rows=25, args=()):
        # velkcfg unpacks the packets with the installed pkunzip, found in the
        # private directory beside it, not on its path.
        super().__init__(root, path=e2e.BIN + ":/usr/bin:/bin")
        self.state = os.path.join(root, "state")
        os.makedirs(self.state, exist_ok=True)
        wrapper = os.path.join(root, "run.sh")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\n'
                    'cd "$1" || exit 99\n'
                    'stty -g > "$2/stty.before"\n'
                    'state="$2"; shift 2\n'
                    'sh -c \'echo $$ > "$1/pid"; shift; exec "$@"\' _ "$state" "$@"\n'
                    'echo $? > "$state/exit.tmp"\n'
                    'stty -g > "$state/stty.after"\n'
                    'mv "$state/exit.tmp" "$state/exit"\n'
                    # The pane stays, so its screen and cursor can be read.
                    'exec cat > /dev/null\n')
        os.chmod(wrapper, 0o755)
        self.start(["sh", wrapper, start_dir, self.state, e2e.program("velkcfg"), *args],
                   columns, rows)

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


class VelkcfgTerminal(e2e.PacketDirTestCase):
    # Short, since the paths are typed into fields of 40 characters.
    dir_prefix = "vcfg-"
    dir_root = "/tmp"

    def setUp(self):
        super().setUp()
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()

    def start(self, columns=80, rows=25, args=()):
        self.session = TerminalSession(self.dir, self.work, columns, rows, args)
        return self.session

    def make_packet(self, path, members):
        """A QWK packet packed by the installed pkzip from a directory of its own."""
        staging = tempfile.mkdtemp(dir=self.dir)
        for name, data in members.items():
            e2e.write_file(os.path.join(staging, name), data)
        r = subprocess.run([e2e.program("pkzip"), path], cwd=staging,
                           env={"PATH": "/usr/bin:/bin"}, capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(sorted(z.namelist()), sorted(members))
        shutil.rmtree(staging)

    def make_both_packets(self):
        """NODEPKT.QWK and HOSTPKT.QWK of the conferences above; the host's
        four net-status bytes cover its host numbers 0 to 3."""
        self.make_packet(os.path.join(self.node, "NODEPKT.QWK"), {
            "CONTROL.DAT": e2e.control_dat(NODE_CONFERENCES, sysop="Node Sysop"),
            "MESSAGES.DAT": b"Produced by a test".ljust(128)})
        self.make_packet(os.path.join(self.host, "HOSTPKT.QWK"), {
            "CONTROL.DAT": e2e.control_dat(HOST_CONFERENCES, sysop="Host Sysop", bbsid="HOSTPKT"),
            "MESSAGES.DAT": messages_dat(HOST_CONFERENCES),
            "NETFLAGS.DAT": b"\x01" * 4})

    def assert_terminal_given_back(self, s):
        before, after = s.modes()
        self.assertEqual(before, after, "terminal modes after velkcfg")
        self.assertEqual(s.pane("#{alternate_on}"), "0", "alternate screen left")
        self.assertEqual(s.pane("#{cursor_flag}"), "1", "cursor visible")

    def test_whole_chain_then_the_converter_uses_the_files(self):
        self.make_both_packets()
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
        # Main Board: no host conference of that name; Home and End reach the
        # first and the last, typing "ma" picks Main and shows on row 8.
        s.keys("Space", "Home")
        main_board = r"\u221a \u2502 +0 \u2502 Main Board +\u2551 %s +\u2502 +%d "
        s.poll(lambda: re.search(main_board % ("Main", 0), s.rows()[13]), "Home: Main")
        s.keys("End")
        s.poll(lambda: re.search(main_board % ("Boats", 3), s.rows()[13]), "End: Boats")
        s.text("ma")
        s.poll(lambda: re.search(main_board % ("Main", 0), s.rows()[13])
               and s.rows()[7] == " " * 11 + "SEARCH          ma", "typing: Main")
        s.keys("Down", "Space")  # General: the host's GENERAL is pre-selected
        s.poll(lambda: re.search(r"\u221a \u2502 +10 \u2502 General +\u2551 GENERAL +\u2502 +1 ",
                                 s.rows()[14]) and s.rows()[7] == "", "General paired with GENERAL")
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
        # Both host conferences start at the hub, new messages only.
        s.wait_for("Press <F10> to write HOSTPKT.CTL, <Esc> to write nothing.")
        s.keys("F10")
        s.wait_for("HOSTPKT.CTL written: the next outbound run of velk sends it.")
        s.keys("Space")
        self.assertEqual(s.exit_status(), 0)
        self.assert_terminal_given_back(s)
        with open(os.path.join(self.work, "HOSTPKT.CTL"), "rb") as f:
            self.assertEqual(f.read(), b"1 ADD\r\n1 RESET\r\n7 ADD\r\n7 RESET\r\n")

        self.assertFalse(os.path.exists(os.path.join(self.work, "work")))
        # The second file mirrors the first: host and node change places.
        for name, head, pairs in (
                ("HOSTPKT.CFG", ["NODEPKT", "Node Sysop", "Host Sysop", node_path, host_path,
                                 "Node tag line", "Host tag line"],
                 [("0", "0", "Y", "Main Board/Main"), ("10", "1", "Y", "General/GENERAL"),
                  ("20", "7", "Y", "Fishing/Angling")]),
                ("NODEPKT.CFG", ["HOSTPKT", "Host Sysop", "Node Sysop", host_path, node_path,
                                 "Host tag line", "Node tag line"],
                 [("0", "0", "Y", "Main/Main Board"), ("1", "10", "Y", "GENERAL/General"),
                  ("7", "20", "Y", "Angling/Fishing")])):
            values = [l for l in config_lines(os.path.join(self.work, name))
                      if l and not l.startswith(";")]
            self.assertEqual(values[:9], head + ["PKZIP -m [FILE]", "PKUNZIP [FILE]"], name)
            self.assertEqual([CONFERENCE_LINE.match(l).groups() for l in values[9:]], pairs, name)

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
                self.assert_exit(r, 0)
                got = rep_messages(rep)
                self.assertEqual([c for c, _ in got], [0, 10, 20])
                self.assertIn(b"Body of conference 0\xe3", got[0][1])
                self.assertIn(b"Body of conference 1\xe3", got[1][1])
                self.assertIn(b"Body of conference 7\xe3", got[2][1])
                for _, text in got:
                    self.assertIn(b"Host tag line", text)

    def test_an_existing_configuration_is_the_start(self):
        """A configuration written, hand-edited, and run again to add one
        pair: the hand edits stay, a line whose conference is gone is named
        and left out, the old file is kept as it was."""
        self.make_both_packets()
        cfg = os.path.join(self.work, "HOSTPKT.CFG")

        # The first run: General paired by name, nothing else.
        s = self.start()
        s.wait_for("or press any other key to proceed ...")
        s.keys("Enter")
        s.wait_for("Press <F10> to CONTINUE, <Esc> to QUIT.")
        s.keys("Enter", "Enter")
        for value in ("nodepkt", self.node, "hostpkt", self.host):
            s.text(value)
            s.keys("Enter")
        s.poll(lambda: s.rows()[14].endswith(": HOSTPKT"), "the host packet name stored")
        s.keys("F10")
        s.wait_for("DEFAULT TAGLINES FOR MESSAGES")
        s.keys("F10")
        s.wait_for("Press <F10> to continue, <F1> for previous screen, <Esc> to quit.")
        s.keys("F10")
        s.wait_for("PRESS <F10> FOR NEXT SCREEN, <F1> FOR PREVIOUS SCREEN")
        s.keys("Down", "Space", "F10")
        s.wait_for("WE'RE NOW READY TO CREATE YOUR HOSTPKT.CFG FILE")
        s.keys("Enter")
        s.wait_for("-------- Press a key to continue --------")
        s.keys("Space")
        s.wait_for("Press <F10> to write HOSTPKT.CTL, <Esc> to write nothing.")
        s.keys("Escape")  # nothing queued
        self.assertEqual(s.exit_status(), 0)
        self.assertFalse(os.path.exists(os.path.join(self.work, "HOSTPKT.CTL")))
        s.close()
        shutil.rmtree(os.path.join(self.dir, "state"))

        # By hand: General's rule and taglines, and a line for a node
        # conference the node packet does not have.
        with open(cfg, "rb") as f:
            first = f.read()
        general = b"    10,     1,  N               ; General/GENERAL\r\n"
        self.assertTrue(first.endswith(general), first)
        edited_general = b"    10,     1,  c, Node tag, Host tag, with comma  ; General\r\n"
        edited = first[:-len(general)] + edited_general + b"    30,     3,  N ; gone\r\n"
        with open(cfg, "wb") as f:
            f.write(edited)

        # Again, named on the command line: everything is there to start with.
        s = self.start(args=["hostpkt"])
        s.wait_for("or press any other key to proceed ...")
        s.keys("Enter")
        s.wait_for("Values, taglines and conference pairs are taken from HOSTPKT.CFG.")
        rows = s.rows()
        self.assertTrue(rows[10].endswith(": NODEPKT"), rows[10])
        self.assertTrue(rows[12].endswith(self.node.upper() + "\\"), rows[12])
        self.assertTrue(rows[14].endswith(": HOSTPKT"), rows[14])
        s.keys("F10")
        s.wait_for("These conference lines of HOSTPKT.CFG cannot be carried over to the")
        self.assertIn("30                      3 Boats           the node conference is gone",
                      s.screen())
        s.keys("F10")
        s.wait_for("DEFAULT TAGLINES FOR MESSAGES")
        s.keys("F10")
        s.wait_for("Press <F10> to continue, <F1> for previous screen, <Esc> to quit.")
        s.keys("F10")
        s.wait_for("PRESS <F10> FOR NEXT SCREEN, <F1> FOR PREVIOUS SCREEN")
        self.assertIn("TYPE A NAME OR NUMBER TO FIND THE HOST CONFERENCE", s.rows()[23])
        s.poll(lambda: re.search(r"\u221a \u2502 +10 \u2502 General +\u2551 GENERAL +\u2502 +1 ",
                                 s.rows()[14]), "General carried over")
        s.keys("Space")  # Main Board: no host conference of that name; typed instead
        s.text("m")
        # Mail under the file's default rule N is refused, with the reason;
        # back on the tagline screen the default becomes Y.
        s.poll(lambda: "CONFERENCE 0 IS MAIL, PRIVATE BY NATURE: NOT WITH RULE N"
               in s.rows()[23], "conference 0 under rule N refused")
        self.assertRegex(s.rows()[13], r"\u2502 +0 \u2502 Main Board +\u2551 +\u2502 +\u2551")
        s.keys("F1")
        s.wait_for("DEFAULT TAGLINES FOR MESSAGES")
        s.keys("Enter", "Enter")
        s.text("y")
        s.keys("F10")
        s.wait_for("Press <F10> to continue, <F1> for previous screen, <Esc> to quit.")
        s.keys("F10")
        s.wait_for("PRESS <F10> FOR NEXT SCREEN, <F1> FOR PREVIOUS SCREEN")
        s.keys("Space")
        s.text("main")
        s.poll(lambda: re.search(r"\u221a \u2502 +0 \u2502 Main Board +\u2551 Main +\u2502 +0 ",
                                 s.rows()[13]), "Main Board paired with Main")
        s.keys("F10")
        s.wait_for("WE'RE NOW READY TO CREATE YOUR HOSTPKT.CFG FILE")
        s.keys("Enter")
        s.wait_for("The old HOSTPKT.CFG is kept as HOSTPKT.BAK.")
        s.keys("Space")
        # Main is mail, General was there before: only the line left out stops.
        screen = s.wait_for("Press <F10> to write HOSTPKT.CTL, <Esc> to write nothing.")
        self.assertRegex(screen, r"START +STOP\n +\(none\) +3 Boats\n")
        s.keys("Escape")
        self.assertEqual(s.exit_status(), 0)  # every pair has net status: no offer
        self.assert_terminal_given_back(s)

        with open(os.path.join(self.work, "HOSTPKT.BAK"), "rb") as f:
            self.assertEqual(f.read(), edited)
        with open(cfg, "rb") as f:
            self.assertEqual(f.read(), first[:-len(general)]
                             + b"     0,     0,  Y               ; Main Board/Main\r\n"
                             + b"    10,     1,  c, Node tag, Host tag, with comma ; "
                               b"General/GENERAL\r\n")
        self.assertFalse(os.path.exists(os.path.join(self.work, "NODEPKT.CFG")))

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
                self.assertEqual(os.listdir(self.work), [])
                os.remove(os.path.join(self.dir, "state", "exit"))

    def test_every_way_out_gives_the_terminal_back(self):
        def esc_on_intro(s):
            s.wait_for("or press any other key to proceed ...")
            s.keys("Escape")

        def to_setup(s):
            s.wait_for("or press any other key to proceed ...")
            s.keys("Enter")
            s.wait_for("Press <F10> to CONTINUE, <Esc> to QUIT.")

        def esc_in_a_field(s):
            to_setup(s)
            s.keys("Insert")  # the block cursor of insert mode is on when Esc comes
            s.text("x")
            s.keys("Escape")

        def esc_on_an_error_screen(s):
            to_setup(s)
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
