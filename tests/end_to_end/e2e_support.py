"""What the end-to-end tests share: where the installed programs are, a test
case with its own bbs/host/node directories, the configuration writer, the
velk runner and log reader, QWK blocks and ZIP packets built in code, and a
tmux session of its own for the programs that need a terminal."""

import itertools
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile
from time import monotonic, sleep

import qwk_rules

PREFIX = os.environ.get("VELK_PREFIX", "/usr/local")
BIN = os.path.join(PREFIX, "bin")
# The package's private directory: the archivers and qwkgen, which velk and
# velkcfg find there, though it is not on their path.
PRIVATE = os.path.join(PREFIX, os.environ.get("VELK_PRIVATE_DIR", "libexec/velk"))
PRIVATE_PROGRAMS = ("pkzip", "pkunzip", "qwkgen")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "real")
# The longest any test waits for a program or a screen.
WAIT_SECONDS = 30


def program(name):
    """The installed program's path."""
    return os.path.join(PRIVATE if name in PRIVATE_PROGRAMS else BIN, name)


def program_env(home):
    """The whole environment of a program under test: the installed programs
    first on the path, nothing of the caller's."""
    return {"PATH": BIN + ":/usr/bin:/bin", "HOME": home}


def write_file(path, data):
    """Writes bytes, or text as its latin-1 bytes."""
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def discard(*paths):
    """Removes the files that are there, so a run starts without them."""
    for path in paths:
        if os.path.exists(path):
            os.remove(path)


# Configuration files.

NO_TAGLINE = " ; none"


def config_text(node_path, host_path, conferences=(), *, comment="; written by the test",
                node_name="NODE", node_sysop="Node Sysop", host_sysop="Host Sysop",
                node_tag=NO_TAGLINE, host_tag=NO_TAGLINE, pack="PKZIP -m [FILE]",
                unpack="PKUNZIP [FILE]", eol="\r\n"):
    """A configuration file's bytes. conferences: lines as they stand, or
    (node, host, rule[, node tagline, host tagline]) tuples; comment None
    leaves out the leading comment line."""
    lines = [comment] if comment is not None else []
    lines += [node_name, node_sysop, host_sysop, node_path, host_path, node_tag, host_tag,
              pack, unpack]
    for c in conferences:
        lines.append(c if isinstance(c, str) else ", ".join(str(x) for x in c))
    return (eol.join(lines) + eol).encode("latin-1")


# QWK blocks.

def qwk_header(number, conference, blocks, *, status=b" ", date=b"03-07-26", time=b"09:05",
               to=b"ALL", sender=b"SOMEONE", subject=b"", tag=b" "):
    """One message header block."""
    h = bytearray(b" " * 128)
    h[0:1] = status
    h[1:8] = qwk_rules.numeric_text(number, 7)
    h[8:16] = date
    h[16:21] = time
    h[21:46] = qwk_rules.fit(to, 25)
    h[46:71] = qwk_rules.fit(sender, 25)
    h[71:96] = qwk_rules.fit(subject, 25)
    h[116:122] = qwk_rules.numeric_text(blocks, 6)
    h[122] = 0xE1
    h[123:125] = (conference & 0xFFFF).to_bytes(2, "little")
    h[127:128] = tag
    return bytes(h)


def qwk_message(number, conference, text, **fields):
    """A header with its text in whole blocks; fields as qwk_header's."""
    body = qwk_rules.pad(text)
    return qwk_header(number, conference, 1 + len(body) // 128, **fields) + body


def messages_dat(*messages, producer=b"Produced by a test"):
    """A message file: the producer's block, then the messages."""
    return qwk_rules.fit(producer, 128) + b"".join(messages)


def control_dat(conferences, *, board="Test Board", sysop="Sysop", bbsid="TEST",
                date="03-07-2026,09:05:00", user="SOMEONE"):
    """A CONTROL.DAT listing conferences, (number, name) pairs."""
    lines = [board, "Testville", "555-0100", sysop + ", Sysop", "00000," + bbsid, date, user,
             "", "0", "0", str(len(conferences) - 1)]
    for number, name in conferences:
        lines += [str(number), name]
    lines += ["WELCOME", "NEWS", "GOODBYE"]
    return ("\r\n".join(lines) + "\r\n").encode("latin-1")


# ZIP packets.

def write_zip(path, members):
    """A ZIP packet of {name: bytes or text}."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members.items():
            z.writestr(name, data)


def zip_members(path):
    """{name: bytes} of every member."""
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def read_member(archive, suffix):
    """The one member whose name ends with suffix, in any case."""
    with zipfile.ZipFile(archive) as z:
        names = [n for n in z.namelist() if n.upper().endswith(suffix)]
        assert len(names) == 1, names
        return z.read(names[0])


class PacketDirTestCase(unittest.TestCase):
    """A test with a temporary directory holding the work directory (where
    velk runs and the configuration files live), the host's and the node's
    packet directories; all of it goes when the test ends."""

    dir_prefix = "velk-e2e-"
    # Where the temporary directory goes; None for the system's default.
    dir_root = None
    host_dir_name = "host"
    # The configuration writer's keyword arguments this test class uses most.
    config_defaults = {}

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix=self.dir_prefix, dir=self.dir_root)
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.work = os.path.join(self.dir, "bbs")
        self.host = os.path.join(self.dir, self.host_dir_name)
        self.node = os.path.join(self.dir, "node")
        for d in (self.work, self.host, self.node):
            os.makedirs(d)

    def write_config(self, name, conferences=None, *, node_path=None, host_path=None, **kw):
        """Writes NAME.CFG in the work directory: config_text with this
        class's config_defaults under kw; the packet directories are this
        test's unless given."""
        args = dict(self.config_defaults, **kw)
        if conferences is not None:
            args["conferences"] = conferences
        write_file(os.path.join(self.work, name + ".CFG"),
                   config_text(self.node if node_path is None else node_path,
                               self.host if host_path is None else host_path, **args))

    def velk(self, *args):
        """Runs the installed velk in the work directory; every REP packet
        in the packet directories is then held to the pair's rules."""
        r = subprocess.run([program("velk"), *args], cwd=self.work,
                           env=program_env(self.dir), capture_output=True)
        self.assert_reps_whole()
        return r

    def assert_reps_whole(self):
        """Each REP packet in the packet directories holds its message file
        and HEADERS.DAT as a pair (see qwk_rules.rep_invariant_fault)."""
        for d in (self.host, self.node):
            for name in os.listdir(d) if os.path.isdir(d) else ():
                path = os.path.join(d, name)
                if name.upper().endswith(".REP") and zipfile.is_zipfile(path):
                    fault = qwk_rules.rep_invariant_fault(zip_members(path))
                    self.assertIsNone(fault, path)

    def assert_exit(self, r, code):
        """The run ended with code; its output is the failure's message."""
        self.assertEqual(r.returncode, code, r.stdout.decode(errors="replace") +
                         r.stderr.decode(errors="replace"))

    def log(self):
        """The lines of VELK.LOG, every one of them ended by CR LF."""
        data = read_file(os.path.join(self.work, "VELK.LOG"))
        self.assertTrue(data.endswith(b"\r\n"))
        return data[:-2].decode("latin-1").split("\r\n")

    def last_run_log(self):
        """The log lines of the last run after its command line."""
        lines = self.log()
        starts = [i for i, l in enumerate(lines) if l.startswith("     Command line:")]
        return lines[starts[-1] + 1:]

    def clear_log(self):
        open(os.path.join(self.work, "VELK.LOG"), "w").close()


class TmuxSession:
    """One program in the one pane of a tmux server of its own: a private
    socket in root, the environment given here and none of the caller's."""

    # A new socket each time: a server still ending keeps its socket.
    _numbers = itertools.count(1)

    def __init__(self, root, path="/usr/bin:/bin"):
        self.root = root
        number = next(TmuxSession._numbers)
        # Short: a socket path must fit in 108 bytes.
        self.socket = os.path.join(root, "tmux-%d.sock" % number)
        self.conf = os.path.join(root, "tmux-%d.conf" % number)
        self.env = {"PATH": path, "HOME": root, "LANG": "C.UTF-8", "TMUX_TMPDIR": root,
                    "TERM": "xterm-256color"}
        self.started = False

    def start(self, command, columns, rows, options=()):
        """Starts the server with options (tmux.conf lines) and the command
        in a pane of columns x rows."""
        with open(self.conf, "w") as f:
            f.write("".join(o + "\n" for o in options))
        self.tmux("-f", self.conf, "new-session", "-d", "-x", str(columns), "-y", str(rows),
                  "-s", "test", *command)
        self.started = True

    def tmux(self, *args, check=True):
        r = subprocess.run(["tmux", "-S", self.socket, *args], env=self.env,
                           capture_output=True, text=True)
        if check and r.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def close(self):
        if self.started:
            self.tmux("kill-server", check=False)
            self.started = False

    def screen(self, joined=False):
        """The pane's text; joined puts lines that wrapped back together."""
        return self.tmux("capture-pane", "-p", *(["-J"] if joined else []), "-t", "test")

    def rows(self):
        return self.screen().split("\n")

    def keys(self, *names):
        self.tmux("send-keys", "-t", "test", *names)

    def text(self, text):
        """Types text as it stands, no key names."""
        self.tmux("send-keys", "-t", "test", "-l", text)

    def resize(self, columns, rows):
        self.tmux("resize-window", "-t", "test", "-x", str(columns), "-y", str(rows))

    def pane(self, fmt):
        return self.tmux("display-message", "-p", "-t", "test", fmt).strip()

    def poll(self, done, what):
        """done()'s first true value, asked for at most WAIT_SECONDS."""
        deadline = monotonic() + WAIT_SECONDS
        while True:
            value = done()
            if value:
                return value
            if monotonic() > deadline:
                raise AssertionError("waited for %s; the screen shows:\n%s" % (what, self.screen()))
            sleep(0.02)

    def wait_for(self, text):
        """The screen once it shows text."""
        return self.poll(lambda: (lambda s: s if text in s else None)(self.screen()), repr(text))

    def settled(self, parse, what):
        """parse(screen) once it gives a value on a screen that no longer
        changes between two captures, so a half-drawn screen is never read."""
        def done():
            screen = self.screen()
            value = parse(screen)
            return value if value and self.screen() == screen else None

        return self.poll(done, what)
