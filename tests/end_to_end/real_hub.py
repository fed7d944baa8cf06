"""A real QWK hub for the end-to-end tests: a copy of its own laid out by the
real-hub scripts from a built hub, started and stopped on this process's
loopback. The hub's ports are fixed (FTP 2121, HTTP 8080), so a test runs
in a network namespace of its own (see own_network), where no other copy
listens.

VELK_REAL_HUB names the hub's work directory (its built sources in src/);
VELK_REAL_HUB_SCRIPTS the directory of setup-hub, start-hub and stop-hub
and their js/ (by default ../shared/real-hub beside the work directory)."""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

FTP_PORT, HTTP_PORT = 2121, 8080
# The hub's node account and the sub-boards networked as conferences 2001-2003.
LOGIN = ("VELKNODE", "nodepass")
SUBS = {2001: "test-general", 2002: "test-tech", 2003: "test-chat"}
INNER = "VELK_REAL_HUB_NETNS"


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


def scripts():
    work = os.environ.get("VELK_REAL_HUB", "")
    return os.environ.get("VELK_REAL_HUB_SCRIPTS") or \
        os.path.join(os.path.dirname(os.path.abspath(work)), "shared", "real-hub")


def own_network():
    """Runs this script again in a network namespace of its own with its
    loopback up, and ends with its exit status; returns at once when this
    is that run."""
    if os.environ.get(INNER) is not None:
        return
    command = 'ip link set lo up && exec "$0" "$@"'
    env = dict(os.environ, **{INNER: "1"})
    r = subprocess.run(["unshare", "-n", "sh", "-c", command, sys.executable,
                        os.path.abspath(sys.argv[0]), *sys.argv[1:]], env=env)
    sys.exit(r.returncode)


def main():
    """A real-hub test script's main: its tests run in a network namespace
    of their own, or are skipped with the reason printed."""
    if why_not() is None:
        own_network()
    else:
        print("skipped: real hub: %s" % why_not(), flush=True)
    unittest.main(verbosity=2)


class Hub:
    """One copy of the hub in a temporary directory of its own."""

    @classmethod
    def started_for(cls, case):
        """A copy started for the test class `case`, removed when its tests
        are done."""
        hub = cls()
        case.addClassCleanup(hub.remove)
        hub.start()
        return hub

    def __init__(self):
        self.work = os.path.abspath(os.environ["VELK_REAL_HUB"])
        self.top = tempfile.mkdtemp(prefix="velk-real-hub-")
        self.dir = os.path.join(self.top, "hub")
        self.env = dict(os.environ, WORK=self.work, R=os.path.join(self.work, "src"), H=self.dir)
        self.run_script("setup-hub")
        self.running = False

    def run_script(self, name):
        r = subprocess.run([os.path.join(scripts(), name)], env=self.env, capture_output=True,
                           timeout=120)
        if r.returncode != 0:
            raise AssertionError("%s failed: %s%s" % (name, r.stdout.decode(errors="replace"),
                                                       r.stderr.decode(errors="replace")))

    def start(self):
        self.run_script("start-hub")
        self.running = True

    def stop(self):
        if self.running:
            self.run_script("stop-hub")
            self.running = False

    def remove(self):
        self.stop()
        shutil.rmtree(self.top, ignore_errors=True)

    def js(self, name, *args):
        """Runs one of the real-hub scripts' js/NAME.js on the hub; its output."""
        r = subprocess.run([os.path.join(self.dir, "exec", "jsexec"), "-n",
                            os.path.join(scripts(), "js", name + ".js"), *args],
                           env=dict(self.env, SBBSCTRL=os.path.join(self.dir, "ctrl")),
                           capture_output=True, timeout=60)
        if r.returncode != 0:
            raise AssertionError("%s.js failed: %s" % (name, r.stdout.decode(errors="replace")))
        return r.stdout.decode("utf-8", errors="replace")

    def post(self, sub, subject, body):
        self.js("post", sub, "Hub Sysop", "All", subject, body)

    def bodies(self, sub):
        """The first line of each message's text on a sub-board."""
        out = []
        for line in self.js("readsub", sub).splitlines():
            if line.startswith("{"):
                out.append(json.loads(line)["text"].replace("\r", "").split("\n")[0])
        return out

    def console(self):
        with open(os.path.join(self.dir, "console.log"), encoding="latin-1") as f:
            return f.read()

    def imports_done(self):
        """How many REP packets the hub has unpacked so far."""
        return len(re.findall(r"Unpacking completed: ", self.console()))

    def wait_for_imports(self, count, seconds=60):
        deadline = time.monotonic() + seconds
        while self.imports_done() < count:
            if time.monotonic() > deadline:
                raise AssertionError("the hub unpacked %d REP packets, not %d, in %d seconds"
                                     % (self.imports_done(), count, seconds))
            time.sleep(0.5)

    def pending_rep(self):
        """The path of the node account's REP packet waiting to be imported."""
        return os.path.join(self.dir, "data", "file", "0002.rep")

    def hold_imports(self, hold):
        """Holds the hub's import of the node's REP packets back (as a busy
        hub would), or lets it go."""
        lock = self.pending_rep() + ".lock"
        if hold:
            with open(lock, "w") as f:
                f.write("held by the test\n")
        elif os.path.exists(lock):
            os.remove(lock)

    def certificate(self, path):
        """Writes the hub's own TLS certificate (as its FTP server shows it
        after AUTH TLS) to path."""
        shown = subprocess.run(
            ["openssl", "s_client", "-starttls", "ftp", "-connect", "127.0.0.1:%d" % FTP_PORT,
             "-cipher", "DEFAULT@SECLEVEL=1", "-showcerts"], stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60).stdout
        pem = subprocess.run(["openssl", "x509"], input=shown, capture_output=True, check=True)
        with open(path, "wb") as f:
            f.write(pem.stdout)

    def bad_packets(self):
        """REP packets the hub could not unpack (it renames them *.bad)."""
        return glob.glob(os.path.join(self.dir, "data", "file", "*.bad"))
