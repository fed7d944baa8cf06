#!/usr/bin/env python3
"""A real offline reader reads the REP packets the installed velk makes:
MultiMail, run under tmux, opens a QWK packet of the receiving board with the
REP packet and must list every converted message under the conference the
configuration maps it to, in both directions."""

import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import hub_layout  # noqa: E402
import qwk_rules  # noqa: E402
from e2e_support import DATA, read_member, write_zip, zip_members  # noqa: E402

COLUMNS, ROWS = 100, 30

# Inbound: VERT's conferences onto node conferences. 13 is a node conference
# that no host conference reaches; the node packet holds one message there so
# that the reader lists it, without replies.
INBOUND_PAIRS = [(11, 2001, "Y"), (12, 2002, "Y")]
NODE_CONFERENCES = [(11, "Chat Eleven"), (12, "Talk Twelve"), (13, "Spare")]

# Outbound: node conference 14 is in no pair, so its messages stay behind;
# the private message of 12 goes as a public one (rule C).
OUTBOUND_PAIRS = [(11, 2001, "Y"), (12, 2002, "C")]
OUTBOUND_MESSAGES = [  # (status, conference, to, from, subject, text)
    (b" ", 11, b"All", b"Node User", b"Hello from the node", b"A short one."),
    (b"-", 11, b"Pat", b"Node User", b"Long reply", b"Line of a longer text. " * 30),
    (b" ", 11, b"All", b"Sysop", b"From the sysop", b"Signed by the sysop field."),
    (b"*", 12, b"Digital Man", b"Node User", b"Private one", b"Was private."),
    (b" ", 12, b"All", b"Another User", b"Ad for the node", b"Buy our modems."),
    (b" ", 14, b"All", b"Node User", b"Stays at home", b"Local only."),
    (b" ", 11, b"All", b"Node User", b"Back in eleven", b"A second run of 11."),
]


def node_control_dat(conferences):
    return e2e.control_dat(conferences, board="Test Node Board", sysop="Node Sysop", bbsid="NODE",
                           date="12-22-2026,10:00:00", user="NODE USER")


def control_conferences(data):
    """{number: name} of a CONTROL.DAT."""
    lines = data.decode("latin-1").split("\r\n")
    count = int(lines[10]) + 1
    return {int(lines[11 + 2 * i]): lines[12 + 2 * i] for i in range(count)}


def messages_dat(rows):
    """A message file of (status, conference, to, from, subject, text) rows."""
    return e2e.messages_dat(*(
        e2e.qwk_message(i, conference, text.replace(b"\n", b"\xe3") + b"\xe3", status=status,
                        date=b"12-22-26", time=b"10:00", to=to, sender=sender, subject=subject)
        for i, (status, conference, to, sender, subject, text) in enumerate(rows, 1)),
        producer=b"Produced by the test")


def field(header, lo, hi):
    return header[lo:hi].decode("latin-1").rstrip(" \0")


def listed_subject(subject):
    """The subject as the reader lists it: without its "Re:" marks."""
    return re.sub(r"^(re:\s*)+", "", subject, flags=re.I)


class Reader(e2e.TmuxSession):
    """MultiMail in a tmux session of its own, with its own MMAIL directory
    and home."""

    def __init__(self, root):
        super().__init__(root)
        self.mail = os.path.join(root, "mm")
        for d in ("down", "up"):
            os.makedirs(os.path.join(self.mail, d))
        with open(os.path.join(self.mail, ".mmailrc"), "w") as f:
            f.write("Version: 0.52\n")

    def open(self, packet, rep, bbsid):
        """Starts the reader on the board's QWK packet with the REP packet in
        up/ under the name the reader looks for."""
        qwk = os.path.join(self.mail, "down", bbsid.lower() + ".qwk")
        shutil.copy(packet, qwk)
        shutil.copy(rep, os.path.join(self.mail, "up", bbsid.lower() + ".rep"))
        # The pane stays after the reader ends, so its exit status can be read.
        self.start(["env", "MMAIL=" + self.mail, "HOME=" + self.root, "mm", "-IgnoreNDX", "Yes", qwk],
                   COLUMNS, ROWS, options=["set -g remain-on-exit on"])

    def quit(self):
        """Ctrl-X, taking the offered answer of any question on the way out
        (only the copies in the test's directory could change); gives the
        reader's exit status."""
        self.keys("C-x")

        def ended():
            if self.pane("#{pane_dead}") == "1":
                return self.pane("#{pane_dead_status}") or "0"
            screen = self.screen()
            if "really want to quit?" in screen or "Save changes?" in screen:
                self.keys("Enter")
            return None

        return int(self.poll(ended, "the reader to end"))


def table(lines, first_column):
    """The header line holding first_column and the rows under it up to the
    window's lower edge, each cut at the window's right edge."""
    top = next((i for i, l in enumerate(lines) if first_column in l), None)
    if top is None:
        return None, []
    header = lines[top]
    rows = []
    for line in lines[top + 1:]:
        if len(line) < len(header) or not line[len(header) - 3:len(header) - 2].strip():
            break
        inner = line[:len(header) - 3]
        # A rule line or the window's lower edge ends the table.
        if len(set(inner[3:].strip())) <= 1 and inner[3:].strip():
            break
        rows.append(inner)
    return header, rows


def area_list(screen):
    """{area number or "REPLY": (replies flag, description, total)}, or None
    while the list with its replies area is not on the screen."""
    header, rows = table(screen.split("\n"), "Area#")
    if header is None:
        return None
    end = header.index("Area#") + len("Area#")
    desc = header.index("Description")
    out = {}
    for row in rows:
        number = row[end - 6:end].strip()
        if not number:
            continue
        m = re.match(r"^(.*?)\s+(\S+)\s+(\S+)\s*$", row[desc:])
        if not m:
            continue
        out[number] = (row[3:end - 6].strip() == "R", m.group(1), m.group(2))
    return out if "REPLY" in out else None


def letter_list(screen):
    """({msg#: (to, subject, area)}, column widths of to and subject), or None
    while no letter is listed."""
    header, rows = table(screen.split("\n"), "Msg#")
    if header is None:
        return None
    msg_end = header.index("Msg#") + len("Msg#")
    to, subject, area = header.index("To"), header.index("Subject"), header.index("Area")
    out = {}
    for row in rows:
        number = row[3:msg_end].strip().lstrip("*").strip()
        if number.isdigit():
            out[int(number)] = (row[to:subject].strip(), row[subject:area].strip(),
                                row[area:].strip())
    return (out, (subject - to - 1, area - subject - 1)) if out else None


class MultiMailReadsReps(e2e.PacketDirTestCase):
    # Short: a tmux socket path must fit in 108 bytes.
    dir_prefix = "velk-mm-"
    dir_root = "/tmp"
    config_defaults = {"host_sysop": "digital man"}

    def setUp(self):
        if shutil.which("mm") is None or shutil.which("tmux") is None:
            self.fail("MultiMail (mm) and tmux must be installed (scripts/install-deps)")
        super().setUp()
        self.reader = Reader(self.dir)
        self.addCleanup(self.reader.close)

    def check_reader(self, board_packet, bbsid, rep, expected, names):
        """Opens the board's packet with the REP packet in the reader and
        checks its area list and its list of replies against the REP message
        file and the messages the conversion must have made (expected)."""
        rep_msg = read_member(rep, ".MSG")
        written = qwk_rules.messages(rep_msg)
        self.assertEqual(len(written), len(expected))
        self.assertGreater(len(written), 0)
        targets = []
        for (header, _), want in zip(written, expected):
            target = qwk_rules.number(header[1:8])
            self.assertEqual(target, qwk_rules.number(want[1:8]))
            # The reader takes the text field; the binary field must agree.
            self.assertEqual(int.from_bytes(header[123:125], "little"), target)
            targets.append(target)

        r = self.reader
        r.open(board_packet, rep, bbsid)
        r.wait_for("Existing replies found")
        r.keys("Enter")
        areas = r.settled(area_list, "the area list")

        # Every area with replies, and only those, carries the flag.
        self.assertEqual(areas.get("REPLY", (None, None, None))[2], str(len(written)), areas)
        flagged = {int(n) for n, (flag, _, _) in areas.items() if flag and n != "REPLY"}
        self.assertEqual(flagged, set(targets), areas)
        for number in set(targets):
            self.assertEqual(areas[str(number)][1], names[number], areas)

        # The cursor starts on the first area holding messages; the replies
        # area heads the list, and the panel below names the highlighted kind.
        r.keys("Home")
        r.wait_for("Type: QWK replies")
        r.keys("Enter")
        r.wait_for("Letters written by you")
        seen = {}
        rows, widths = r.settled(letter_list, "the list of replies")
        for _ in range(len(written) + 2):
            seen.update(rows)
            if len(seen) >= len(written):
                break
            first = min(rows)

            def next_page(screen):
                page = letter_list(screen)
                return page if page and min(page[0]) != first else None

            r.keys("NPage")
            rows, widths = r.settled(next_page, "the next page of replies")
        self.assertEqual(sorted(seen), list(range(1, len(written) + 1)))
        to_width, subject_width = widths
        per_conference = {}
        for i, (header, _) in enumerate(written, 1):
            to, subject, area = seen[i]
            self.assertEqual(to, field(header, 21, 46)[:to_width].rstrip(), "reply %d" % i)
            self.assertEqual(subject, listed_subject(field(header, 71, 96))[:subject_width].rstrip(),
                             "reply %d" % i)
            # The column may cut the name short.
            name = names[targets[i - 1]]
            self.assertTrue(area and name.startswith(area), "reply %d: %r, not %r" % (i, area, name))
            per_conference[name] = per_conference.get(name, 0) + 1
        self.assertEqual(r.quit(), 0)
        return per_conference

    def test_inbound_rep_read_with_the_nodes_packet(self):
        vert = os.path.join(DATA, "VERT.QWK")
        shutil.copy(vert, self.host)
        self.write_config("VERT", INBOUND_PAIRS)
        self.assert_exit(self.velk("VERT", "I"), 0)
        members = zip_members(vert)
        data, flags = members["MESSAGES.DAT"], members["NETFLAGS.DAT"]
        expected, _ = qwk_rules.convert(data, INBOUND_PAIRS, True, "DIGITAL MAN", "", flags=flags)

        node_packet = os.path.join(self.dir, "NODE.QWK")
        write_zip(node_packet, {
            "CONTROL.DAT": node_control_dat(NODE_CONFERENCES),
            "MESSAGES.DAT": messages_dat([(b" ", 13, b"All", b"Someone", b"Quiet here", b"Hi.")]),
        })
        names = dict(NODE_CONFERENCES)
        got = self.check_reader(node_packet, "NODE", os.path.join(self.node, "NODE.REP"),
                                expected, names)
        self.assertEqual(got, {"Chat Eleven": 31, "Talk Twelve": 10})

    def test_outbound_rep_read_with_the_hosts_packet(self):
        nodes = [(11, "Node Eleven"), (12, "Node Twelve"), (14, "Node Local")]
        data = messages_dat(OUTBOUND_MESSAGES)
        # Without and with a HEADERS.DAT of long subjects and names, which
        # the REP packet then carries beside its message file.
        for headers in (None, hub_layout.headers_for(data)):
            with self.subTest(headers=headers is not None):
                members = {"CONTROL.DAT": node_control_dat(nodes), "MESSAGES.DAT": data}
                if headers is not None:
                    members["HEADERS.DAT"] = headers
                write_zip(os.path.join(self.node, "NODE.QWK"), members)
                rep = os.path.join(self.host, "VERT.REP")
                e2e.discard(rep, os.path.join(self.work, "VELKSEEN.DAT"))
                self.write_config("VERT", OUTBOUND_PAIRS, node_tag="Carried by the test")
                self.assert_exit(self.velk("VERT", "O"), 0)
                self.assertEqual("HEADERS.DAT" in zip_members(rep), headers is not None)
                expected, _ = qwk_rules.convert(data, OUTBOUND_PAIRS, False, "NODE SYSOP",
                                                "Carried by the test")

                if headers is not None:
                    # A reader of its own, on a tmux server of its own.
                    root = os.path.join(self.dir, "h")
                    os.makedirs(root)
                    self.reader = Reader(root)
                    self.addCleanup(self.reader.close)
                vert = os.path.join(DATA, "VERT.QWK")
                names = control_conferences(zip_members(vert)["CONTROL.DAT"])
                got = self.check_reader(vert, "VERT", rep, expected, names)
                self.assertEqual(got, {names[2001]: 4, names[2002]: 2})


if __name__ == "__main__":
    unittest.main(verbosity=2)
