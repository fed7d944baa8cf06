#!/usr/bin/env python3
"""Packets in the layout the live hubs write: MESSAGES.DAT with a
HEADERS.DAT beside it, one section per message keyed by the hex offset of
its header, LF line ends, the keys in the hubs' order and Conference last.
The 25-byte fields are cut from the long values, as the hubs cut them.

As a program it writes the HEADERS.DAT of a message file made elsewhere
(qwkgen's, for the benchmark): one section per message, with a subject and
a name longer than their fields and a Message-ID of its own, and PAD more
bytes of X-FTN-PATH lines in each (default 0):
    hub_layout.py MESSAGES.DAT HEADERS.DAT [PAD]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qwk_rules  # noqa: E402


def section(offset, fields, *, utf8=False, conference=None, eol=b"\n"):
    """One section: [offset in hex], Utf8, then (key, value) pairs as given,
    then Conference, and a blank line."""
    lines = [b"[%x]" % offset, b"Utf8 = " + (b"true" if utf8 else b"false")]
    lines += [k + b": " + v for k, v in fields]
    if conference is not None:
        lines.append(b"Conference: %d" % conference)
    return eol.join(lines) + eol + eol


def message(number, conference, text, *, subject, to=b"All", sender=b"Sysop", status=b" ",
            date=b"01-03-27", time=b"21:12", utf8=False, message_id=None, extra=()):
    """A message as the hub exports it: its QWK blocks (fields cut to 25
    bytes, LF line ends in a UTF-8 text, 227 in any other) and the fields of
    its section."""
    line_end = b"\n" if utf8 else b"\xe3"
    body = text.replace(b"\n", line_end) + line_end
    blocks = qwk_rules.pad(body)
    header = bytearray(b" " * 128)
    header[0:1] = status
    header[1:8] = qwk_rules.fit(b"%d" % number, 7)
    header[8:16] = date
    header[16:21] = time
    header[21:46] = qwk_rules.fit(to, 25)
    header[46:71] = qwk_rules.fit(sender, 25)
    header[71:96] = qwk_rules.fit(subject, 25)
    header[116:122] = qwk_rules.fit(b"%d" % (1 + len(blocks) // 128), 6)
    header[122] = 0xE1
    header[123:125] = conference.to_bytes(2, "little")
    if message_id is None:
        message_id = b"<%X.%d.test@SYNCHUB>" % (0x6B3AB9B7, number)
    # message_id False: a section without one (a node that gives none).
    fields = [(b"Message-ID", message_id)] if message_id is not False else []
    fields += [(b"WhenWritten", b" 20270103211223Z      0000"),
              (b"Sender", sender), (b"Subject", subject), (b"To", to)] + list(extra)
    return bytes(header) + blocks, fields, utf8, conference


def packet(messages, *, producer=b"Produced by a hub"):
    """{"MESSAGES.DAT": ..., "HEADERS.DAT": ...} of messages made by message()."""
    data = qwk_rules.fit(producer, 128)
    headers = b""
    for blocks, fields, utf8, conference in messages:
        headers += section(len(data), fields, utf8=utf8, conference=conference)
        data += blocks
    return {"MESSAGES.DAT": data, "HEADERS.DAT": headers}


def headers_for(data, pad=0):
    """The HEADERS.DAT of a message file: a section per message of its
    messages, each with a long subject and name, and about pad bytes of
    X-FTN-PATH lines."""
    path = [(b"X-FTN-PATH", b"1/2 3/4 5/6 " * 6)] * (pad // 85)
    out = []
    for at, header in message_offsets(data):
        number = qwk_rules.number(header[1:8])
        conference = qwk_rules.conference(header)
        out.append(section(at, [
            (b"Message-ID", b"<%X.%d.bench@SYNCHUB>" % (at, number)),
            (b"WhenWritten", b" 20270103211223Z      0000"),
            (b"Sender", header[46:71].rstrip() + b" of the long name"),
            (b"Subject", header[71:96].rstrip() + b", and more than the field holds"),
            (b"To", header[21:46].rstrip()),
        ] + path, conference=conference))
    return b"".join(out)


def message_offsets(data):
    """(offset, header) of each message, by the block counts."""
    at = 128
    while at + 128 <= len(data):
        header = data[at:at + 128]
        blocks = qwk_rules.number(header[116:122])
        if blocks < 1:
            break
        yield at, header
        at += blocks * 128


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: hub_layout.py MESSAGES.DAT HEADERS.DAT [PAD]")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    with open(sys.argv[2], "wb") as f:
        f.write(headers_for(data, int(sys.argv[3]) if len(sys.argv) == 4 else 0))
