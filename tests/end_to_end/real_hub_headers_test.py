#!/usr/bin/env python3
"""HEADERS.DAT against a real QWK hub: a hub message with a long subject and
To reaches the node's REP packet whole; a node message with a long subject
and its Message-ID is stored whole at the hub; the same node REP packet sent
twice posts once on a sub-board without body-hash checks, for a message
whose Message-ID the node gave and for one whose ID velk made.

Runs only when VELK_REAL_HUB names a built hub's work directory (its built
sources in src/; the real-hub scripts in VELK_REAL_HUB_SCRIPTS, by default
shared/real-hub beside it), as root, in a network namespace of its own, as
the hub's ports are fixed (see real_hub.py); skips with the reason
otherwise."""

import ftplib
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import hub_layout  # noqa: E402
import real_hub  # noqa: E402

# Node conferences 5-7 to the hub's networked sub-boards.
PAIRS = [(5, 2001, "Y"), (6, 2002, "Y"), (7, 2003, "Y")]
SUBS = real_hub.SUBS


def without_body_hashes(hub, sub_section):
    """Turns the body-hash duplicate check of a sub-board of the hub off."""
    path = os.path.join(hub.dir, "ctrl", "msgs.ini")
    with open(path, encoding="latin-1") as f:
        text = f.read()
    start = text.index("[%s]" % sub_section)
    end = text.find("\n[", start + 1)
    part = re.sub(r"(\tmax_crcs=)\d+", r"\g<1>0", text[start:end])
    with open(path, "w", encoding="latin-1") as f:
        f.write(text[:start] + part + text[end:])


def messages(hub, sub):
    return [json.loads(l) for l in hub.js("readsub", sub).splitlines() if l.startswith("{")]


def ftp():
    f = ftplib.FTP()
    f.connect("127.0.0.1", real_hub.FTP_PORT, timeout=120)
    f.login(*real_hub.LOGIN)
    return f


@unittest.skipIf(real_hub.why_not(), "real hub: %s" % real_hub.why_not())
class HeadersAgainstTheRealHub(e2e.PacketDirTestCase):
    dir_prefix = "velk-hub-h-"
    config_defaults = {"node_name": "NODEPKT", "conferences": PAIRS}

    @classmethod
    def setUpClass(cls):
        cls.hub = real_hub.Hub()
        cls.addClassCleanup(cls.hub.remove)
        without_body_hashes(cls.hub, "sub:TESTNET:CHAT")
        cls.hub.start()
        # HEADERS.DAT, VOTING.DAT and UTF-8 for the node's account.
        cls.hub.js("setqwk", "2", "7010b")

    def test_long_fields_and_ids_cross_both_ways(self):
        self.write_config("SYNCHUB")
        hub = self.hub
        subject = "A hub subject much longer than twenty-five bytes"
        to = "All the Tech Readers of the Net"
        hub.js("post", SUBS[2002], "Hub Writer", to, subject, "From the hub.")
        with ftp() as f, open(os.path.join(self.host, "SYNCHUB.QWK"), "wb") as out:
            f.retrbinary("RETR SYNCHUB.QWK", out.write)
        self.assert_exit(self.velk("SYNCHUB", "I"), 0)
        headers = e2e.zip_members(os.path.join(self.node, "NODEPKT.REP"))["HEADERS.DAT"]
        self.assertIn(b"\r\nSubject: " + subject.encode() + b"\r\n", headers)
        self.assertIn(b"\r\nTo: " + to.encode() + b"\r\n", headers)

        # The node's messages, with long subjects and Message-IDs of its own.
        long_subject = b"A node subject of more than twenty-five bytes"
        node_ids = [b"<1.node@NODEPKT>", b"<2.node@NODEPKT>"]
        members = hub_layout.packet([
            hub_layout.message(1, 6, b"To the tech sub.", subject=long_subject,
                               sender=b"Node User", message_id=node_ids[0]),
            hub_layout.message(2, 7, b"Sent twice, stored once.", subject=b"Once only",
                               sender=b"Node User", message_id=node_ids[1]),
            # No Message-ID from the node: velk makes one of the content.
            hub_layout.message(3, 7, b"Its ID made by velk.", subject=b"Made ID once",
                               sender=b"Node User", message_id=False),
        ], producer=b"NODEPKT")
        members["CONTROL.DAT"] = b"x\r\n"
        e2e.write_zip(os.path.join(self.node, "NODEPKT.QWK"), members)
        self.assert_exit(self.velk("SYNCHUB", "O"), 0)
        rep = os.path.join(self.host, "SYNCHUB.REP")
        before = hub.imports_done()
        for sent in (1, 2):
            with ftp() as f, open(rep, "rb") as data:
                f.storbinary("STOR SYNCHUB.REP", data)
            hub.wait_for_imports(before + sent)
        tech = [m for m in messages(hub, SUBS[2002]) if m["from"] == "Node User"]
        self.assertEqual([m["subject"] for m in tech], [long_subject.decode()])
        self.assertEqual(tech[0]["id"], node_ids[0].decode())
        for subject in ("Once only", "Made ID once"):
            chat = [m for m in messages(hub, SUBS[2003]) if m["subject"] == subject]
            self.assertEqual(len(chat), 1, chat)
        made = [m for m in messages(hub, SUBS[2003]) if m["subject"] == "Made ID once"][0]
        self.assertRegex(made["id"], r"^<[0-9a-f]{16}\.2003@NODEPKT>$")


if __name__ == "__main__":
    real_hub.main()
