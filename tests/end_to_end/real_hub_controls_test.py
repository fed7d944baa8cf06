#!/usr/bin/env python3
"""Control messages against a real QWK hub (see real_hub.py): the queue
HOSTPKT.CTL sent by velk-node's outbound step without a node packet, and
what the hub makes of it: CONTROL ON turns the account's control files back
on; ADD, DROP and RESET in a REP packet uploaded by FTP the hub does not
keep. No control message is ever posted. Runs only when VELK_REAL_HUB names
a built hub, in a network namespace of its own; skips with the reason
otherwise."""

import ftplib
import io
import os
import stat
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import real_hub  # noqa: E402
import velk_node_test as vn  # noqa: E402

FTP = "ftp://127.0.0.1:%d/" % real_hub.FTP_PORT
TECH = real_hub.SUBS[2002]
GENERAL = real_hub.SUBS[2001]


@unittest.skipIf(real_hub.why_not(), "real hub: %s" % real_hub.why_not())
class ControlsAtTheRealHub(vn.NodeCase):
    config_defaults = {"node_name": "NODEPKT", "conferences": ["5, 2001, Y", "6, 2002, Y"]}

    @classmethod
    def setUpClass(cls):
        cls.real = real_hub.Hub.started_for(cls)

    def setUp(self):
        super().setUp()
        self.write_config("SYNCHUB")
        netrc = os.path.join(self.dir, "netrc")
        e2e.write_file(netrc, "machine 127.0.0.1 login %s password %s\n" % real_hub.LOGIN)
        os.chmod(netrc, stat.S_IRUSR | stat.S_IWUSR)
        self.real.hold_imports(False)
        keys = {"HOST": "SYNCHUB", "DIRECTORY": "bbs", "FETCH": FTP + "SYNCHUB.QWK", "SEND": FTP,
                "NETRC": "netrc", "TIMEOUT": "120", "IMPORT": "%s import [FILE]" % self.board}
        self.write_settings("".join("%s = %s\n" % kv for kv in keys.items()))
        # What velkcfg keeps of the host packet: its DOOR.ID and CONTROL.DAT,
        # here from the hub's packet fetched by hand (a hub with no new
        # message makes none).
        self.real.post(GENERAL, "setup", "before the copies of " + self.id())
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", real_hub.FTP_PORT, timeout=60)
        ftp.login(*real_hub.LOGIN)
        packet = io.BytesIO()
        ftp.retrbinary("RETR SYNCHUB.QWK", packet.write)
        ftp.quit()
        ftp.close()
        with zipfile.ZipFile(packet) as z:
            names = {n.upper(): n for n in z.namelist()}
            for member, copy in (("DOOR.ID", "SYNCHUB.DID"), ("CONTROL.DAT", "SYNCHUB.CDT")):
                e2e.write_file(os.path.join(self.work, copy), z.read(names[member]))
        self.queue = os.path.join(self.work, "SYNCHUB.CTL")

    def board_got(self):
        return [text for rep in self.imports() for text in rep]

    def send_queue(self, lines):
        """Queues the lines and runs velk-node until the hub has imported
        the REP packet that carries them."""
        e2e.write_file(self.queue, "".join(l + "\r\n" for l in lines).encode())
        e2e.discard(os.path.join(self.work, "velk-node.sent"))
        before = self.real.imports_done()
        self.assert_status(0)
        self.assertIn("SYNCHUB.CTL", self.line("outbound"))
        self.assertIn("sent ", self.line("send"))
        self.real.wait_for_imports(before + 1)
        self.assertFalse(os.path.exists(self.queue))
        self.assertEqual(e2e.read_file(os.path.join(self.work, "SYNCHUB.CT1")),
                         "".join(l + "\r\n" for l in lines).encode())

    def fetched(self):
        """A run that fetches what the hub has for the node now: the texts
        the board got from it."""
        got = len(self.board_got())
        self.assert_status(0)
        return self.board_got()[got:]

    def test_control_on_turns_the_control_files_back_on(self):
        self.fetched()  # whatever the hub held for the node before
        self.real.js("setqwk", "2", "110b")  # the account's control files off
        self.real.post(GENERAL, "no control files", "while the control files are off")
        self.assertEqual(self.run_node(), 1)
        self.assertIn("errorlevel 2 (no net status)", self.line("inbound"))
        self.assertIn("0 CONTROL ON", e2e.read_file(os.path.join(self.work, "VELK.LOG")).decode(
            "latin-1"))  # the hint names the way out

        self.send_queue(["0 CONTROL ON"])
        self.real.post(GENERAL, "control files", "with the control files on again")
        self.assertEqual(self.fetched(), [b"with the control files on again"])
        for sub in (TECH, GENERAL):
            self.assertNotIn("control message", self.real.bodies(sub))
        self.assertEqual(self.real.bad_packets(), [])

    def test_subscriptions_from_an_uploaded_rep_are_not_kept(self):
        """This hub imports a REP packet sent by FTP or HTTP in its event
        thread, which acts on ADD, DROP and RESET for that import but never
        saves the account's scan set or pointers: the next packet is as if
        they had not been sent. Nothing is posted for them either."""
        self.fetched()
        self.real.post(TECH, "tech 1", "tech message 1")
        self.assertEqual(self.fetched(), [b"tech message 1"])
        self.send_queue(["2002 DROP"])
        self.real.post(TECH, "tech 2", "tech message 2")
        self.assertEqual(self.fetched(), [b"tech message 2"])  # still sent
        self.send_queue(["2002 ADD -2"])
        self.assertEqual(self.fetched(), [])  # nothing sent again
        for sub in (TECH, GENERAL):
            self.assertNotIn("control message", self.real.bodies(sub))
        self.assertEqual(self.real.bad_packets(), [])

if __name__ == "__main__":
    real_hub.main()
