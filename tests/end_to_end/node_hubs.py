#!/usr/bin/env python3
"""Stand-ins of a QWK network hub on the loopback, for velk-node's tests,
written from the hub's documented behaviour. Each prints its port first and
serves until it is terminated. The hub's directory ROOT holds the packet it
serves (HOSTPKT.QWK), the REP packet it has not imported yet (HOSTPKT.REP),
and "requests", a line for every request seen. A file "answer" in ROOT, when
there, holds a code the hub gives instead of its usual answer.

    node_hubs.py http ROOT USER PASSWORD [CERT KEY]
    node_hubs.py ftp ROOT USER PASSWORD [CERT KEY]

Over HTTP: GET /qwk serves the packet (200), 204 without one, 403 without
the login sent up front, or the "answer"; POST /qwk?received=LENGTH confirms it (204; 400 for
a wrong length) and only then is it deleted; POST /rep takes the raw REP
packet (409 while the last one waits, 413 past 4 MiB); PUT is 404.

Over FTP: RETR HOSTPKT.QWK serves the packet and deletes it after a
complete transfer, 550 without one; a file "delay" holds seconds to wait
before the first answer to RETR; STOR only as HOSTPKT.REP (553 else),
overwriting a waiting one as the hub does. "answer" 421 refuses the login
(one session per account), any other code answers RETR and STOR; the words
"nosize" (SIZE answers 550 though RETR serves the packet), "denied" (RETR
answers "550 Permission denied."), "short" (STOR keeps half the file) and
"hides" (SIZE of a waiting HOSTPKT.REP answers 550, as a hub that stores it
under a name of its own does).
Over HTTP, "answer" is the answer to GET, a code or a hostile word: "html"
(a page with 200), "nolocation" (301 without Location), "redirect:URL",
"cut" (half a packet, no length, the connection closed), "huge" (a length
of 10 GiB declared), "endless" (bytes until the client goes); and to POST
/rep: "early" (200 before the body is read, the connection closed, no
"100 Continue" sent), "slow" (the body read after 3 seconds), "page" (the
body read, then 200 with a login page, nothing stored). With
CERT and KEY the FTP hub speaks explicit TLS (AUTH TLS), the HTTP one HTTPS.
"""

import base64
import http.server
import logging
import os
import sys
import time
from urllib.parse import urlsplit, parse_qs

PACKET, REP = "HOSTPKT.QWK", "HOSTPKT.REP"
MAX_BODY = 4 * 1024 * 1024


def answer(root):
    """The code in ROOT/answer, or its word (see the web hub), or None."""
    try:
        with open(os.path.join(root, "answer")) as f:
            text = f.read().strip()
    except FileNotFoundError:
        return None
    return int(text) if text.isdigit() else text


def note(root, line):
    with open(os.path.join(root, "requests"), "a") as f:
        f.write(line + "\n")


def http_hub(root, user, password, cert=None, key=None):
    login = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()

    class Hub(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, code, body=b"", ctype="application/octet-stream"):
            self.send_response(code)
            if code != 204:
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if code != 204:
                self.wfile.write(body)

        def start(self):
            url = urlsplit(self.path)
            note(root, "%s %s %s" % (self.command, self.path,
                                     self.headers.get("Content-Type", "-")))
            if self.headers.get("Authorization") != login:
                return None, None
            return url.path, parse_qs(url.query)

        def hostile(self, word):
            packet = os.path.join(root, PACKET)
            if word == "html":
                return self.reply(200, b"<html><body>Log in first</body></html>\n", "text/html")
            if word == "nolocation":
                return self.reply(301)
            if word.startswith("redirect:"):
                self.send_response(302)
                self.send_header("Location", word[len("redirect:"):])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Connection", "close")
            if word == "huge":
                self.send_header("Content-Length", str(10 << 30))
            self.end_headers()
            self.close_connection = True
            if word == "cut":
                with open(packet, "rb") as f:
                    data = f.read()
                self.wfile.write(data[:len(data) // 2])
            elif word in ("huge", "endless"):
                try:
                    for _ in range(1 << 16):
                        self.wfile.write(b"\0" * 65536)
                except OSError:
                    pass

        def do_GET(self):
            path, query = self.start()
            if path is None:
                return self.reply(403)
            code = answer(root)
            if code in ("early", "slow", "page"):
                code = None
            if isinstance(code, str):
                return self.hostile(code)
            if code:
                return self.reply(code)
            packet = os.path.join(root, PACKET)
            if path != "/qwk":
                return self.reply(404)
            if not os.path.exists(packet):
                return self.reply(204)
            with open(packet, "rb") as f:
                self.reply(200, f.read())

        def handle_expect_100(self):
            # A host that answers at once never asks for the body.
            if answer(root) == "early":
                return True
            return super().handle_expect_100()

        def do_POST(self):
            path, query = self.start()
            length = int(self.headers.get("Content-Length", "0"))
            if path is None:
                return self.reply(403)
            if length > MAX_BODY:
                return self.reply(413)
            if path == "/rep" and answer(root) == "early":
                self.close_connection = True
                return self.reply(200, b"OK\n", "text/plain")
            if path == "/rep" and answer(root) == "partial":
                # Reads the first KiB of the body and says it has it all,
                # then lets the client see the answer before it hangs up.
                self.rfile.read(1024)
                self.close_connection = True
                self.reply(200, b"OK\n", "text/plain")
                self.wfile.flush()
                time.sleep(0.5)
                return None
            if path == "/rep" and answer(root) == "slow":
                time.sleep(3)
            body = self.rfile.read(length)
            if path == "/rep" and answer(root) == "page":
                return self.reply(200, b"<!DOCTYPE html>\n<html><body>Log in</body></html>\n",
                                  "text/html")
            packet = os.path.join(root, PACKET)
            if path == "/qwk" and "received" in query:
                if not os.path.exists(packet) or \
                        query["received"] != [str(os.path.getsize(packet))]:
                    return self.reply(400)
                os.remove(packet)
                return self.reply(204)
            if path != "/rep":
                return self.reply(404)
            if os.path.exists(os.path.join(root, REP)):
                return self.reply(409)
            with open(os.path.join(root, REP), "wb") as f:
                f.write(body)
            self.reply(200, b"OK\n", "text/plain")

        def do_PUT(self):
            self.start()
            self.reply(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Hub)
    if cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # A weak key as a stock hub's is taken at this level only.
        context.set_ciphers("DEFAULT@SECLEVEL=1")
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def ftp_hub(root, user, password, cert=None, key=None):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmw")
    base = FTPHandler
    if cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class DTP(TLS_DTPHandler):
            # pyftpdlib 1.5.7 closes a data connection that is readable
            # before the transfer command, which the client's TLS handshake
            # makes it (fixed in pyftpdlib 1.5.9).
            def readable(self):
                if not self.receive and not self._initialized:
                    return self._ssl_accepting or self._ssl_want_read
                return super().readable()

        base = TLS_FTPHandler

    class Hub(base):
        def ftp_USER(self, line):
            note(root, "USER")
            if answer(root) == 421:
                self.respond("421 Only one session per node account.")
                return self.close_when_done()
            return super().ftp_USER(line)

        def ftp_RETR(self, file):
            note(root, "RETR " + os.path.basename(file))
            try:
                with open(os.path.join(root, "delay")) as f:
                    time.sleep(float(f.read()))
            except FileNotFoundError:
                pass
            code = answer(root)
            if code == "denied":
                return self.respond("550 Permission denied.")
            if isinstance(code, int):
                return self.respond("%d Not now." % code)
            if os.path.basename(file) != PACKET or not os.path.exists(file):
                return self.respond("550 No new messages.")
            return super().ftp_RETR(file)

        def ftp_SIZE(self, file):
            note(root, "SIZE " + os.path.basename(file))
            if answer(root) == "nosize":
                return self.respond("550 Size not available.")
            if answer(root) == "hides" and os.path.basename(file) == REP:
                return self.respond("550 File not found: " + REP)
            return super().ftp_SIZE(file)

        def on_file_received(self, file):
            if answer(root) == "short":
                os.truncate(file, os.path.getsize(file) // 2)

        def on_file_sent(self, file):
            os.remove(file)  # only after a complete transfer

        def ftp_STOR(self, file, mode="w"):
            note(root, "STOR " + os.path.basename(file))
            code = answer(root)
            if isinstance(code, int):
                return self.respond("%d Not now." % code)
            if os.path.basename(file) != REP:
                return self.respond("553 Only %s is taken." % REP)
            return super().ftp_STOR(file, mode)

    Hub.authorizer = authorizer
    Hub.timeout = 60
    # A wrong password is answered at once, not after pyftpdlib's 3 s.
    Hub.auth_failed_timeout = 0
    if cert:
        Hub.certfile, Hub.keyfile = cert, key
        Hub.dtp_handler = DTP
        Hub.tls_control_required = True
        Hub.tls_data_required = True
    server = FTPServer(("127.0.0.1", 0), Hub)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    kind, args = sys.argv[1], sys.argv[2:]
    (http_hub if kind == "http" else ftp_hub)(*args)
