#!/usr/bin/env python3
"""HEADERS.DAT against a real QWK hub: a hub message with a long subject and
To reaches the node's REP packet whole; a node message with a long subject
and its Message-ID is stored whole at the hub; the same node REP packet sent
twice posts once on a sub-board without body-hash checks, for a message
whose Message-ID the node gave and for one whose ID velk made.

Runs only when VELK_REAL_HUB names a built hub's work directory (its built
sources in src/; the real-hub scripts in VELK_REAL_HUB_SCRIPTS, by default
shared/real-hub beside it), as root, in a network namespace of its own, as
the hub's ports are fixed; skips with the reason otherwise."""

import ftplib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import hub_layout  # noqa: E402

FTP_PORT = 2121
LOGIN = ("VELKNODE", "nodepass")
INNER = "VELK_REAL_HUB_NETNS"
# Node conferences 5-7 to the hub's networked sub-boards.
PAIRS = [(5, 2001, "Y"), (6, 2002, "Y"), (7, 2003, "Y")]
SUBS = {2001: "test-general", 2002: "test-tech", 2003: "test-chat"}


def scripts():
    work = os.environ.get("VELK_REAL_HUB", "")
    return os.environ.get("VELK_REAL_HUB_SCRIPTS") or \
        os.path.join(os.path.dirname(os.path.abspath(work)), "shared", "real-hub")


def why_not():
    """Why the real hub cannot be used here, or None."""
    work = os.environ.get("VELK_REAL_HUB")
    if not work:
        return "VELK_REAL_HUB does not name a built hub's work directory"
    sbbs = os.path.join(work, "src", "src", "sbbs3", "gcc.linux.x64.exe.release", "sbbs")
    if not os.path.exists(sbbs):
        return "no built hub in %s (%s is missing)" % (work, sbbs)
    if not os.path.exists(os.path.join(scripts(), "setup-hub")):
        return "no real-hub scripts in %s (set VELK_REAL_HUB_SCRIPTS)" % scripts()
    if os.environ.get(INNER) is None and (os.geteuid() != 0 or not shutil.which("unshare")):
        return "a network namespace of its own needs root and unshare"
    return None


class Hub:
    """A copy of the hub of its own, laid out by the real-hub scripts."""

    def __init__(self):
        work = os.path.abspath(os.environ["VELK_REAL_HUB"])
        self.top = tempfile.mkdtemp(prefix="velk-hub-headers-")
        self.dir = os.path.join(self.top, "hub")
        self.env = dict(os.environ, WORK=work, R=os.path.join(work, "src"), H=self.dir)
        self.script("setup-hub")

    def script(self, name):
        r = subprocess.run([os.path.join(scripts(), name)], env=self.env, capture_output=True,
                           timeout=120)
        if r.returncode != 0:
            raise AssertionError("%s: %s%s" % (name, r.stdout.decode(errors="replace"),
                                               r.stderr.decode(errors="replace")))

    def without_body_hashes(self, sub_section):
        """Turns the body-hash duplicate check of a sub-board off."""
        path = os.path.join(self.dir, "ctrl", "msgs.ini")
        with open(path, encoding="latin-1") as f:
            text = f.read()
        start = text.index("[%s]" % sub_section)
        end = text.find("\n[", start + 1)
        part = re.sub(r"(\tmax_crcs=)\d+", r"\g<1>0", text[start:end])
        with open(path, "w", encoding="latin-1") as f:
            f.write(text[:start] + part + text[end:])

    def js(self, name, *args):
        r = subprocess.run([os.path.join(self.dir, "exec", "jsexec"), "-n",
                            os.path.join(scripts(), "js", name + ".js"), *args],
                           env=dict(self.env, SBBSCTRL=os.path.join(self.dir, "ctrl")),
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError("%s.js: %s" % (name, r.stdout.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    def messages(self, sub):
        return [json.loads(l) for l in self.js("readsub", sub).splitlines() if l.startswith("{")]

    def imports(self):
        with open(os.path.join(self.dir, "console.log"), encoding="latin-1") as f:
            return len(re.findall(r"Unpacking completed: ", f.read()))

    def wait_for_imports(self, count, seconds=90):
        deadline = time.monotonic() + seconds
        while self.imports() < count:
            if time.monotonic() > deadline:
                raise AssertionError("the hub unpacked %d REP packets, not %d" % (self.imports(), count))
            time.sleep(0.5)

    def ftp(self):
        f = ftplib.FTP()
        f.connect("127.0.0.1", FTP_PORT, timeout=120)
        f.login(*LOGIN)
        return f


@unittest.skipIf(why_not(), "real hub: %s" % why_not())
class HeadersAgainstTheRealHub(e2e.PacketDirTestCase):
    dir_prefix = "velk-hub-h-"
    config_defaults = {"node_name": "NODEPKT", "conferences": PAIRS}

    @classmethod
    def setUpClass(cls):
        cls.hub = Hub()
        cls.addClassCleanup(shutil.rmtree, cls.hub.top, ignore_errors=True)
        cls.hub.without_body_hashes("sub:TESTNET:CHAT")
        cls.hub.script("start-hub")
        cls.addClassCleanup(cls.hub.script, "stop-hub")
        # HEADERS.DAT, VOTING.DAT and UTF-8 for the node's account.
        cls.hub.js("setqwk", "2", "7010b")

    def test_long_fields_and_ids_cross_both_ways(self):
        self.write_config("SYNCHUB")
        hub = self.hub
        subject = "A hub subject much longer than twenty-five bytes"
        to = "All the Tech Readers of the Net"
        hub.js("post", SUBS[2002], "Hub Writer", to, subject, "From the hub.")
        with hub.ftp() as f, open(os.path.join(self.host, "SYNCHUB.QWK"), "wb") as out:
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
        before = hub.imports()
        for sent in (1, 2):
            with hub.ftp() as f, open(rep, "rb") as data:
                f.storbinary("STOR SYNCHUB.REP", data)
            hub.wait_for_imports(before + sent)
        tech = [m for m in hub.messages(SUBS[2002]) if m["from"] == "Node User"]
        self.assertEqual([m["subject"] for m in tech], [long_subject.decode()])
        self.assertEqual(tech[0]["id"], node_ids[0].decode())
        for subject in ("Once only", "Made ID once"):
            chat = [m for m in hub.messages(SUBS[2003]) if m["subject"] == subject]
            self.assertEqual(len(chat), 1, chat)
        made = [m for m in hub.messages(SUBS[2003]) if m["subject"] == "Made ID once"][0]
        self.assertRegex(made["id"], r"^<[0-9a-f]{16}\.2003@NODEPKT>$")


if __name__ == "__main__":
    if why_not() is None and os.environ.get(INNER) is None:
        # Once more in a network namespace of its own, its loopback up.
        env = dict(os.environ, **{INNER: "1"})
        sys.exit(subprocess.run(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                                 sys.executable, os.path.abspath(__file__), *sys.argv[1:]],
                                env=env).returncode)
    unittest.main(verbosity=2)
