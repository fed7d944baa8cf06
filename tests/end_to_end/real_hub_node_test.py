#!/usr/bin/env python3
"""velk-node and velk against a real QWK hub (see real_hub.py): plain FTP,
explicit FTPS with the hub's own certificate, HTTP; a second send before
the hub's import; a message posted on the hub after a run. Every message
must land once. Runs only when VELK_REAL_HUB names a built hub, in a
network namespace of its own; skips with the reason otherwise."""

import os
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import real_hub  # noqa: E402
import velk_node_test as vn  # noqa: E402

FTP = "ftp://127.0.0.1:%d/" % real_hub.FTP_PORT
# The certificate names only the hub's Internet address.
FTPS = "ftp://localhost:%d/" % real_hub.FTP_PORT
HTTP = "http://127.0.0.1:%d/qwk.ssjs" % real_hub.HTTP_PORT
SUB = real_hub.SUBS[2001]


@unittest.skipIf(real_hub.why_not(), "real hub: %s" % real_hub.why_not())
class NodeAgainstTheRealHub(vn.NodeCase):
    config_defaults = {"node_name": "NODEPKT", "conferences": ["5, 2001, Y"]}

    @classmethod
    def setUpClass(cls):
        cls.real = real_hub.Hub.started_for(cls)
        cls.cert = os.path.join(cls.real.top, "hub.pem")
        cls.real.certificate(cls.cert)

    def setUp(self):
        super().setUp()
        self.write_config("SYNCHUB")
        self.host_rep = os.path.join(self.host, "SYNCHUB.REP")
        netrc = os.path.join(self.dir, "netrc")
        e2e.write_file(netrc, "".join("machine %s login %s password %s\n" % (m, *real_hub.LOGIN)
                                      for m in ("127.0.0.1", "localhost")))
        os.chmod(netrc, stat.S_IRUSR | stat.S_IWUSR)
        self.real.hold_imports(False)
        # Imports the hub has done before this test.
        self.imports_before = self.real.imports_done()

    def hub_settings(self, url, **keys):
        fetch = url + "SYNCHUB.QWK" if url.endswith("/") else url
        self.node_settings(HOST="SYNCHUB", FETCH=fetch, SEND=url, NETRC="netrc", TIMEOUT="120",
                           IMPORT="%s import [FILE]" % self.board,
                           EXPORT="%s export [FILE]" % self.board, **keys)

    def node_settings(self, **keys):
        lines = ["DIRECTORY = bbs"] + ["%s = %s" % kv for kv in keys.items()]
        self.write_settings("\n".join(lines) + "\n")

    def node_mail(self, *texts):
        vn.node_qwk(os.path.join(self.dir, "outbox.qwk"), *texts)

    def board_got(self):
        return [text for rep in self.imports() for text in rep]

    def hub_has(self, text):
        return self.real.bodies(SUB).count(text)

    def hub_imported(self, count):
        """Waits until the hub has unpacked `count` REP packets in this test."""
        self.real.wait_for_imports(self.imports_before + count)

    def test_each_transport_both_ways(self):
        transports = [
            ("plain FTP", FTP, {}),
            ("explicit FTPS with the hub's certificate", FTPS,
             {"TLS": "required", "CAFILE": self.cert, "TLS_LEGACY_KEY": "yes"}),
            ("HTTP", HTTP, {}),
        ]
        for count, (name, url, keys) in enumerate(transports, 1):
            with self.subTest(name):
                self.real.post(SUB, "to the node", "hub to node over " + name)
                self.node_mail(b"node to hub over " + name.encode())
                self.hub_settings(url, **keys)
                self.assert_status(0)
                self.assertIn("sent ", self.line("send"))
                self.hub_imported(count)
                self.assertEqual(self.hub_has("node to hub over " + name), 1)
                self.assertEqual(self.board_got().count(b"hub to node over " + name.encode()), 1)
                # The next upload to this hub is the next transport's.
                e2e.discard(os.path.join(self.work, "velk-node.sent"))
        # Again with nothing new: nothing crosses twice.
        for name, url, keys in transports:
            with self.subTest(name + ", again"):
                self.hub_settings(url, **keys)
                self.assert_status(0)
                self.assertIn("no inbound this time", self.line("fetch"))
        self.assertEqual(self.real.imports_done(), self.imports_before + len(transports))
        for name, _, _ in transports:
            self.assertEqual(self.hub_has("node to hub over " + name), 1)
            self.assertEqual(self.board_got().count(b"hub to node over " + name.encode()), 1)
        self.assertEqual(self.real.bad_packets(), [])

    def test_the_hubs_certificate_needs_the_legacy_key_setting(self):
        # A refused certificate is a failure (1); the setting without a
        # certificate to take, a configuration fault (78).
        for keys, said, status in (
                ({"CAFILE": self.cert}, "key too weak; a hub's own certificate with such a key "
                                        "is taken only with TLS_LEGACY_KEY = yes", 1),
                ({"TLS_LEGACY_KEY": "yes"}, "TLS_LEGACY_KEY = yes needs CAFILE or PINNEDKEY", 78),
        ):
            with self.subTest(said):
                self.node_mail(b"kept while the hub is refused")
                self.hub_settings(FTPS, TLS="required", **keys)
                self.assert_status(status)
                self.assertIn(said, self.err)
                self.assertNotIn(real_hub.LOGIN[1], self.err)
        self.assertEqual(self.real.imports_done(), self.imports_before)

    def test_a_second_send_before_the_import_loses_nothing(self):
        # FTP hides the waiting REP: our own wait, exit 0; HTTP answers 409:
        # the hub busy, try again later (75), a LOG line, shown with -v.
        for name, url, waits, status in (
                ("FTP", FTP, "the host does not show whether it has taken it", 0),
                ("HTTP", HTTP, "the host still holds our last REP packet", 75)):
            with self.subTest(name):
                first, second = ("first before the import over " + name,
                                 "second before the import over " + name)
                e2e.discard(os.path.join(self.work, "velk-node.sent"))
                before = self.real.imports_done()
                self.real.hold_imports(True)
                self.hub_settings(url)
                self.node_mail(first.encode())
                self.assert_status(0)
                self.assertIn("sent ", self.line("send"))
                pending = e2e.read_file(self.real.pending_rep())
                # New node mail, and the hub has not imported the first REP.
                self.node_mail(second.encode())
                self.assert_status(status)
                self.assertIn(waits, self.line("send"))
                self.assertEqual(e2e.read_file(self.real.pending_rep()), pending)
                self.assertTrue(os.path.exists(self.host_rep))
                self.real.hold_imports(False)
                self.real.wait_for_imports(before + 1)
                # The wait over, the kept REP goes.
                self.hub_settings(url, SEND_WAIT="1")
                time.sleep(1.5)
                self.assert_status(0)
                self.assertIn("sent ", self.line("send"))
                self.real.wait_for_imports(before + 2)
                self.assertEqual((self.hub_has(first), self.hub_has(second)), (1, 1))
                self.assertFalse(os.path.exists(self.host_rep))
        self.assertEqual(self.real.bad_packets(), [])

    def test_a_message_posted_after_a_run_arrives_once(self):
        self.hub_settings(FTP)
        self.assert_status(0)
        got = self.board_got()
        self.real.post(SUB, "later", "posted on the hub after a run")
        self.assert_status(0)
        self.assertEqual(self.board_got()[len(got):], [b"posted on the hub after a run"])
        self.assert_status(0)
        self.assertIn("no inbound this time", self.line("fetch"))
        self.assertEqual(self.board_got().count(b"posted on the hub after a run"), 1)


if __name__ == "__main__":
    real_hub.main()
