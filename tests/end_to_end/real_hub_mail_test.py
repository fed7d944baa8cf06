#!/usr/bin/env python3
"""Mail in conference 0 against a real QWK hub: two users of a second node
of the hub (NODEB) write to a user of velk's node; the node's packet names
the senders' system, velk learns it, and plain replies from the node's user
are readdressed (name@NODEB, and for the longer name NETMAIL with the
address on the first line) so that they reach NODEB's packet with their
texts whole.

Runs only when VELK_REAL_HUB names a built hub's work directory (its built
sources in src/; the real-hub scripts in VELK_REAL_HUB_SCRIPTS, by default
shared/real-hub beside it), as root, in a network namespace of its own, as
the hub's ports are fixed (see real_hub.py); skips with the reason
otherwise."""

import ftplib
import io
import os
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import hub_layout  # noqa: E402
import qwk_rules  # noqa: E402
import real_hub  # noqa: E402

# Mail first, then the hub's networked sub-boards.
PAIRS = [(0, 0, "Y"), (5, 2001, "Y"), (6, 2002, "Y"), (7, 2003, "Y")]
NODEB = ("NODEB", "nodebpass")
CR = b"\xe3"


def ftp(login):
    f = ftplib.FTP()
    f.connect("127.0.0.1", real_hub.FTP_PORT, timeout=120)
    f.login(*login)
    return f


def fetch_qwk(login, path):
    with ftp(login) as f, open(path, "wb") as out:
        f.retrbinary("RETR SYNCHUB.QWK", out.write)


def send_rep(login, data):
    with ftp(login) as f:
        f.storbinary("STOR SYNCHUB.REP", io.BytesIO(data))


def messages_of(data):
    """(header, text) of each message of a message file."""
    return [(h, data[at + 128:at + 128 * qwk_rules.number(h[116:122])])
            for at, h in hub_layout.message_offsets(data)]


@unittest.skipIf(real_hub.why_not(), "real hub: %s" % real_hub.why_not())
class MailAgainstTheRealHub(e2e.PacketDirTestCase):
    dir_prefix = "velk-hub-m-"
    config_defaults = {"node_name": "NODEPKT", "conferences": PAIRS}

    @classmethod
    def setUpClass(cls):
        cls.hub = real_hub.Hub()
        cls.addClassCleanup(cls.hub.remove)
        # A second QWK network node of the hub, user 3.
        subprocess.run([os.path.join(cls.hub.dir, "exec", "makeuser"),
                        os.path.join(cls.hub.dir, "ctrl"), NODEB[0], "-P", NODEB[1],
                        "-R", "Node B", "-S", "50", "-FR", "Q", "-FE", "LTD"],
                       check=True, capture_output=True, timeout=60)
        cls.hub.start()
        # velk's node gets @VIA lines and HEADERS.DAT.
        cls.hub.js("setqwk", "2", "1090b")

    def test_replies_reach_the_remote_senders(self):
        hub = self.hub
        self.write_config("SYNCHUB")
        # NODEB's user writes to JOE on velk's node. The hub takes the
        # byte behind the lines in front of a mail's text as their end, so
        # the text starts with an empty line, as velk writes its own.
        # A REP's number field holds the conference.
        long_name = b"Remote Writer Longest"  # with "@NODEB" past 25 bytes
        notes = [e2e.qwk_message(0, 0, CR + b"Hello from node B." + CR, status=b"*",
                                 to=b"JOE@VELKNODE", sender=sender, subject=b"Hi Joe")
                 for sender in (b"Remote User", long_name)]
        before = hub.imports_done()
        rep = io.BytesIO()
        with zipfile.ZipFile(rep, "w") as z:
            z.writestr("SYNCHUB.MSG", e2e.messages_dat(*notes, producer=b"SYNCHUB"))
        send_rep(NODEB, rep.getvalue())
        hub.wait_for_imports(before + 1)

        fetch_qwk(real_hub.LOGIN, os.path.join(self.host, "SYNCHUB.QWK"))
        self.assert_exit(self.velk("SYNCHUB", "I"), 0)
        node_rep = e2e.read_member(os.path.join(self.node, "NODEPKT.REP"), ".MSG")
        mail = [(h, t) for h, t in messages_of(node_rep) if h[123:125] == b"\0\0"]
        self.assertEqual([h[21:46].rstrip() for h, _ in mail], [b"JOE", b"JOE"], self.log())
        self.assertEqual([h[46:71].rstrip() for h, _ in mail], [b"Remote User", long_name])
        routes = e2e.read_file(os.path.join(self.work, "SYNCHUB.RTE")).decode("latin-1")
        self.assertRegex(routes, r"\n\d{4}-\d\d-\d\d NODEB Remote User\n"
                                 r"\d{4}-\d\d-\d\d NODEB Remote Writer Longest\n$")

        # JOE answers with plain replies, To the names he was written by.
        replies = [e2e.qwk_message(i + 1, 0, text + CR, status=b"*", to=to, sender=b"JOE",
                                   subject=b"Re: Hi Joe")
                   for i, (to, text) in enumerate([(b"REMOTE USER", b"Thanks for your note."),
                                                   (long_name, b"Thanks, long one.")])]
        e2e.write_zip(os.path.join(self.node, "NODEPKT.QWK"),
                      {"MESSAGES.DAT": e2e.messages_dat(*replies, producer=b"NODEPKT"),
                       "CONTROL.DAT": b"x\r\n"})
        self.assert_exit(self.velk("SYNCHUB", "O"), 0)
        log = self.last_run_log()
        self.assertIn("     Conf 0: mail readdressed to Remote User@NODEB "
                      "(subject \"Re: Hi Joe\")", log)
        self.assertIn("     Conf 0: mail readdressed to NETMAIL, first line "
                      "Remote Writer Longest@NODEB (subject \"Re: Hi Joe\")", log)
        with open(os.path.join(self.host, "SYNCHUB.REP"), "rb") as f:
            data = f.read()
        before = hub.imports_done()
        send_rep(real_hub.LOGIN, data)
        hub.wait_for_imports(before + 1)

        # NODEB's next packet holds the reply, its first line whole.
        path = os.path.join(self.dir, "NODEB.QWK")
        fetch_qwk(NODEB, path)
        got = [(h, t) for h, t in messages_of(e2e.read_member(path, "MESSAGES.DAT"))
               if h[123:125] == b"\0\0"]
        self.assertEqual([h[21:46].rstrip() for h, _ in got], [b"Remote User", long_name],
                         hub.console()[-3000:])
        self.assertEqual([h[46:71].rstrip() for h, _ in got], [b"JOE", b"JOE"])
        for (_, text), first in zip(got, (b"Thanks for your note.", b"Thanks, long one.")):
            self.assertTrue(text.lstrip(CR).startswith(first + CR), text[:80])


if __name__ == "__main__":
    real_hub.main()
