#!/usr/bin/env python3
"""velk-node --check: a line for each check on standard output, the exit
status of the worst (0, 78 a configuration fault, 69 the hub not usable),
and nothing fetched, converted or sent, on a table of setups against the
stand-in hubs, and against a real hub when VELK_REAL_HUB names one (see
real_hub.py; skipped with the reason otherwise), where a packet the hub
sends without net status goes aside and the next one converts."""

import os
import re
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import e2e_support as e2e  # noqa: E402
import real_hub  # noqa: E402
import velk_node_test as vn  # noqa: E402


def tree(root):
    """Every file under root with its bytes, but the stand-in hub's own
    record of the requests it saw."""
    found = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            path = os.path.join(dirpath, name)
            found[os.path.relpath(path, root)] = e2e.read_file(path)
    found.pop(os.path.join("hub", "requests"), None)
    return found


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_check(case, keys):
    """Runs velk-node --check on SETTINGS of `keys`; its standard output in
    case.out, its exit status returned. Nothing may change anywhere, nothing
    go to standard error, no password show."""
    case.write_settings("".join("%s = %s\n" % kv for kv in keys.items()))
    before = tree(case.dir)
    r = subprocess.run([e2e.program("velk-node"), "--check", case.settings], cwd=case.dir,
                       env=e2e.program_env(case.dir), capture_output=True,
                       timeout=e2e.WAIT_SECONDS * 4)
    case.out = r.stdout.decode("utf-8", errors="replace")
    case.assertEqual(r.stderr, b"")
    case.assertEqual(tree(case.dir), before, case.out)
    for secret in ("s3cret", real_hub.LOGIN[1]):
        case.assertNotIn(secret, case.out)
    return r.returncode


class NodeCheck(vn.HubCase):
    def setUp(self):
        super().setUp()
        self.keys = {"NETRC": self.netrc, "FETCH": "file://%s/" % self.hub,
                     "SEND": "file://%s/in/" % self.hub,
                     "IMPORT": self.board + " import [FILE]",
                     "EXPORT": self.board + " export [FILE]"}

    def check(self, **keys):
        """Runs velk-node --check on the settings with `keys` over the
        defaults; its lines in self.out. Nothing may change anywhere."""
        keys = {"HOST": "HOSTPKT", "DIRECTORY": "bbs", **self.keys, **keys}
        return run_check(self, keys)

    def assert_row(self, name, status, said):
        with self.subTest(name):
            self.assertEqual(self.check(**self.row_keys), status, self.out)
            self.assertIn(said, self.out)
            self.assertTrue(self.out.endswith("exit status %d\n" % status), self.out)

    def test_a_good_setup_passes_every_check(self):
        self.assertEqual(self.check(), 0, self.out)
        lines = self.out.splitlines()
        for start in ("SETTINGS ", "DIRECTORY ", "HOSTPKT.CFG in ", "host packet directory ",
                      "node packet directory ", "NETRC ", "FETCH ", "SEND ", "IMPORT ",
                      "EXPORT ", "velk: ", "host file:"):
            self.assertEqual(len([l for l in lines if l.startswith(start) and ": ok" in l]), 1,
                             (start, self.out))
        self.assertEqual(lines[-1], "check: all passed; exit status 0")
        self.assertIn("host file://%s/HOSTPKT.QWK: ok (no packet waits now" % self.hub, self.out)
        vn.host_qwk(self.hub_qwk, b"waiting")
        self.assertEqual(self.check(), 0, self.out)
        self.assertIn("host file://%s/HOSTPKT.QWK: ok (a packet waits)" % self.hub, self.out)

    def test_each_configuration_fault_has_its_line_and_78(self):
        cfg = os.path.join(self.work, "HOSTPKT.CFG")
        good_cfg = e2e.read_file(cfg)
        not_executable = os.path.join(self.dir, "plain")
        e2e.write_file(not_executable, "#!/bin/sh\n")
        rows = [
            # name, settings keys, change before, line
            ("unknown scheme", {"FETCH": "gopher://127.0.0.1/"}, None, "SETTINGS %s: " % self.settings),
            ("no DIRECTORY", {"DIRECTORY": "nowhere"}, None,
             "DIRECTORY %s/nowhere is not a directory; make it, or set DIRECTORY" % self.dir),
            ("no HOSTPKT.CFG", {}, lambda: os.remove(cfg),
             "HOSTPKT.CFG in %s: not there; write it with velkcfg in %s" % (self.work, self.work)),
            ("no node packet name", {}, lambda: e2e.write_file(cfg, b"; nothing\r\n"),
             "HOSTPKT.CFG in %s: has no node packet name" % self.work),
            ("no conference pairs", {},
             lambda: e2e.write_file(cfg, e2e.config_text(self.node, self.host, node_name="NODEPKT")),
             "HOSTPKT.CFG in %s: pairs no conferences" % self.work),
            ("no host packet directory", {}, lambda: os.rmdir(self.host),
             # A missing name is spelt as velk would make it.
             "host packet directory %s/HOST: does not exist; make it" % self.dir),
            ("NETRC readable by others", {}, lambda: os.chmod(self.netrc, 0o644),
             "NETRC %s may be read by others; chmod 600 it" % self.netrc),
            ("no IMPORT program", {"IMPORT": "no-such-board import [FILE]"}, None,
             "IMPORT \"no-such-board import [FILE]\": no-such-board is no executable file"),
            ("EXPORT not executable", {"EXPORT": not_executable + " [FILE]"}, None,
             "EXPORT \"%s [FILE]\": %s is no executable file" % (not_executable, not_executable)),
        ]
        if os.geteuid() != 0:
            rows.append(("node packet directory not writable", {},
                         lambda: os.chmod(self.node, 0o555),
                         "node packet directory %s: is not writable by user" % self.node))
        else:
            print("node_check: running as root, which writes anywhere: the row of a directory "
                  "that is not writable is skipped", file=sys.stderr)
        for name, keys, change, said in rows:
            with self.subTest(name):
                if change:
                    change()
                self.assertEqual(self.check(**keys), 78, self.out)
                self.assertIn(said, self.out)
                self.assertTrue(self.out.endswith("; exit status 78\n"), self.out)
                if not said.startswith(("SETTINGS", "DIRECTORY")):
                    self.assertIn("host: not tried until the faults above are mended", self.out)
                # Mended for the next row.
                e2e.write_file(cfg, good_cfg)
                os.makedirs(self.host, exist_ok=True)
                os.chmod(self.node, 0o755)
                os.chmod(self.netrc, 0o600)
        self.assertEqual(self.check(), 0, self.out)
        missing = os.path.join(self.dir, "missing.conf")
        r = subprocess.run([e2e.program("velk-node"), "--check", missing], capture_output=True,
                           env=e2e.program_env(self.dir), timeout=e2e.WAIT_SECONDS)
        self.assertEqual((r.returncode, r.stdout.decode()),
                         (78, "cannot open SETTINGS %s: No such file or directory\n"
                              "check: 1 configuration fault; exit status 78\n" % missing))

    def test_each_answer_of_a_web_hub(self):
        url = "http://127.0.0.1:%d" % self.hub_server("http")
        down = "http://127.0.0.1:%d/qwk" % free_port()
        rows = [
            # name, prepare(), settings keys, status, line
            ("a packet waits", {}, {}, 0, "host %s/qwk: ok (a packet waits)" % url),
            ("none waits", {"packet": False}, {}, 0,
             "host %s/qwk: ok (no packet waits now (HTTP 204))\n" % url),
            # No packet has come from that URL yet: FETCH is likely wrong, as for a run.
            ("404", {"answer": 404}, {}, 78,
             "host %s/qwk: no such place at the host (the host answered HTTP 404, and no packet "
             "has come from this URL yet" % url),
            ("busy", {"answer": 503}, {}, 69,
             "host %s/qwk: busy (the host is still packing (HTTP 503))" % url),
            ("no login", {}, {"NETRC": ""}, 69,
             "host %s/qwk: the login is refused (the host answered HTTP 403 (login refused))" % url),
            ("wrong password", {}, {"NETRC": "other-netrc"}, 69, "the login is refused"),
            ("hub down", {}, {"FETCH": down}, 69, "host %s: cannot be reached (" % down),
        ]
        other = os.path.join(self.dir, "other-netrc")
        e2e.write_file(other, "machine 127.0.0.1 login node password wrong\n")
        os.chmod(other, 0o600)
        for name, prepare, keys, status, said in rows:
            with self.subTest(name):
                self.prepare_hub(**prepare)
                self.assertEqual(self.check(**dict({"FETCH": url + "/qwk", "SEND": url + "/rep"},
                                                   **keys)), status, self.out)
                self.assertIn(said, self.out)
                self.assertTrue(self.out.endswith("exit status %d\n" % status), self.out)
                self.assertFalse([r for r in self.requests() if r.startswith("POST")])
        # Once a packet has come from the URL, its 404 is no mail this time.
        self.prepare_hub()
        self.write_settings("HOST = HOSTPKT\nDIRECTORY = bbs\nFETCH = %s/qwk\nNETRC = %s\n"
                            % (url, self.keys["NETRC"]))
        self.run_node()
        self.assertIn("fetch", " ".join(self.lines))
        self.prepare_hub(packet=False, answer=404)
        self.assertEqual(self.check(FETCH=url + "/qwk", SEND=url + "/rep"), 0, self.out)
        self.assertIn("host %s/qwk: ok (no packet waits now (HTTP 404); if the hub shows mail "
                      "for this node, the URL is wrong)\n" % url, self.out)

    def test_each_answer_of_an_ftp_hub(self):
        url = "ftp://127.0.0.1:%d" % self.hub_server("ftp")
        rows = [
            ("a packet waits", {}, {}, 0,
             "host %s/HOSTPKT.QWK: ok (HOSTPKT.QWK is listed: a packet may wait)" % url),
            ("none waits", {"packet": False}, {}, 0,
             "host %s/HOSTPKT.QWK: ok (no packet waits now" % url),
            ("one session per account", {"answer": 421}, {}, 69,
             "host %s/HOSTPKT.QWK: busy (the host answered 421 (busy)" % url),
            ("wrong directory", {}, {"FETCH": url + "/nowhere/"}, 78,
             "host %s/nowhere/HOSTPKT.QWK: no such place at the host (the host answered \"550 "
             % url),
            ("no login", {}, {"NETRC": ""}, 69, "host %s/HOSTPKT.QWK: the login is refused" % url),
        ]
        for name, prepare, keys, status, said in rows:
            with self.subTest(name):
                self.prepare_hub(**prepare)
                self.assertEqual(self.check(**dict({"FETCH": url + "/", "SEND": url + "/"},
                                                   **keys)), status, self.out)
                self.assertIn(said, self.out)
                self.assertTrue(self.out.endswith("exit status %d\n" % status), self.out)
                self.assertFalse([r for r in self.requests() if r.split()[0] in ("RETR", "STOR")])

    def prepare_hub(self, *, packet=True, answer=None):
        for name in ("HOSTPKT.QWK", "answer", "requests"):
            e2e.discard(os.path.join(self.hub, name))
        if packet:
            vn.host_qwk(self.hub_qwk, b"from the hub")
        if answer:
            e2e.write_file(os.path.join(self.hub, "answer"), str(answer))


@unittest.skipIf(real_hub.why_not(), "real hub: %s" % real_hub.why_not())
class AgainstTheRealHub(vn.NodeCase):
    config_defaults = {"node_name": "NODEPKT", "conferences": ["5, 2001, Y"]}

    @classmethod
    def setUpClass(cls):
        cls.real = real_hub.Hub.started_for(cls)

    def test_the_login_and_a_waiting_packet_moving_nothing(self):
        self.write_config("SYNCHUB")
        for name, login in (("netrc", real_hub.LOGIN), ("wrong", ("VELKNODE", "wrong"))):
            e2e.write_file(os.path.join(self.dir, name),
                           "machine 127.0.0.1 login %s password %s\n" % login)
            os.chmod(os.path.join(self.dir, name), 0o600)
        ftp = "ftp://127.0.0.1:%d/" % real_hub.FTP_PORT
        http = "http://127.0.0.1:%d/qwk.ssjs" % real_hub.HTTP_PORT

        def rows(waits):
            # FETCH, NETRC, exit status, line
            return [
                # The hub lists its packet whether mail waits or not.
                (ftp, "netrc", 0, "host %sSYNCHUB.QWK: ok (SYNCHUB.QWK is listed: a packet may "
                 "wait)" % ftp),
                (http, "netrc", 0, "host %s: ok (a packet waits)" % http if waits else
                 "host %s: ok (no packet waits now (HTTP 204))" % http),
                (ftp, "wrong", 69, "the login is refused (Access denied: 530"),
                (http, "wrong", 69, "the login is refused (the host answered HTTP 401"),
            ]
        # Before a message is posted, after, and once more: a check leaves
        # the packet at the hub.
        for i, waits in enumerate((False, True, True)):
            if i == 1:
                self.real.post(real_hub.SUBS[2001], "Checked", "waits for the node")
            for fetch, netrc, status, said in rows(waits):
                with self.subTest(fetch=fetch, netrc=netrc, waits=waits):
                    keys = {"HOST": "SYNCHUB", "DIRECTORY": "bbs", "FETCH": fetch,
                            "NETRC": netrc, "TIMEOUT": "60"}
                    self.assertEqual(run_check(self, keys), status, self.out)
                    self.assertIn(said, self.out)
        # The checks took nothing: a run gets the message.
        self.write_settings("HOST = SYNCHUB\nDIRECTORY = bbs\nFETCH = %s\nNETRC = netrc\n" % http)
        self.assertEqual(self.run_node(), 0, self.err)
        self.assertRegex(self.line("fetch"), r"got %s \(\d+ bytes\)" % re.escape(http))

    def test_without_net_status_a_packet_goes_aside_and_the_next_converts(self):
        # The hub's own way to send a packet without NETFLAGS.DAT: the node
        # account's control files off (its QWK setting 0x1000).
        self.write_config("SYNCHUB")
        e2e.write_file(os.path.join(self.dir, "netrc"),
                       "machine 127.0.0.1 login %s password %s\n" % real_hub.LOGIN)
        os.chmod(os.path.join(self.dir, "netrc"), 0o600)
        self.write_settings("HOST = SYNCHUB\nDIRECTORY = bbs\nFETCH = ftp://127.0.0.1:%d/\n"
                            "NETRC = netrc\n" % real_hub.FTP_PORT)
        kept = os.path.join(self.host, "SYNCHUB.QWK.NONET")
        self.real.js("setqwk", "2", "110b")
        self.addCleanup(self.real.js, "setqwk", "2", "10b")
        self.real.post(real_hub.SUBS[2001], "Without", "sent without net status")
        self.assertEqual(self.run_node(), 1, self.err)
        self.assertIn("moved aside as %s" % kept, self.line("inbound"))
        self.assertIn("The hub has already moved its pointers", self.line("inbound"))
        self.assertFalse(os.path.exists(os.path.join(self.host, "SYNCHUB.QWK")))
        self.assertIn(b"sent without net status",
                      e2e.zip_members(kept)["MESSAGES.DAT"])
        # Control files on again: the next packet comes and converts.
        self.real.js("setqwk", "2", "10b")
        self.real.post(real_hub.SUBS[2001], "With", "sent with net status")
        self.assertEqual(self.run_node(), 0, self.err)
        self.assertEqual(vn.rep_texts(self.node_rep, "NODEPKT.MSG"), [b"sent with net status"])
        self.assertTrue(os.path.exists(kept))


if __name__ == "__main__":
    real_hub.main()
