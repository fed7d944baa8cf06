#!/usr/bin/env python3
"""Writes the seed corpus of extract_fuzzer into fuzz/corpus/extract: two real
packets from tests/data/real and small hostile archives, each made here byte
for byte so that the files in the tree can be made again and read.

The fuzzer's coverage sees only this project's code, not libarchive's, so it
cannot find its way into a format from nothing; every format and trick an
archive of a host might use needs a seed.

Run from anywhere: fuzz/make_extract_corpus.py"""

import bz2
import gzip
import io
import lzma
import os
import shutil
import struct
import tarfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "extract")
REAL = os.path.join(HERE, "..", "tests", "data", "real")
DATE = (2024, 1, 2, 3, 4, 6)  # fixed, so the files come out the same each time


def zip_of(members, **kwargs):
    """A ZIP by Python's writer: (name, bytes) pairs, deflated."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, **kwargs) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, DATE), data, zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def local_header(name, flags, method, crc, compressed, size):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, compressed,
                       size, len(name), 0) + name


def central_directory(headers, at):
    """The central directory of headers (name, flags, method, crc, compressed,
    size, offset) that starts at offset `at`, and its end record."""
    out = b""
    for name, flags, method, crc, compressed, size, offset in headers:
        out += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0x21, crc,
                           compressed, size, len(name), 0, 0, 0, 0, 0o100644 << 16,
                           offset) + name
    return out + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(headers), len(headers), len(out),
                             at, 0)


def stored_block(final, n):
    """The head of a deflate block of n bytes stored as they are."""
    return bytes([1 if final else 0]) + struct.pack("<HH", n, n ^ 0xFFFF)


def raw_zip(entries):
    """A ZIP written field by field, for what no writer makes. Each entry is
    a dict: name (bytes), data (bytes), deflate, flags, declared (the
    uncompressed size written, default the true one)."""
    out = b""
    headers = []
    for e in entries:
        data = e["data"]
        stored = zlib.compress(data)[2:-4] if e.get("deflate") else data
        h = (e["name"], e.get("flags", 0), 8 if e.get("deflate") else 0, zlib.crc32(data),
             len(stored), e.get("declared", len(data)), len(out))
        out += local_header(*h[:6]) + stored
        headers.append(h)
    return out + central_directory(headers, len(out))


def overlapping_zip(files, kernel):
    """Entries that share their data: each entry's deflate stream quotes the
    next entry's local header in a stored block and runs on into that entry's
    data, down to one last block holding `kernel`, so a small archive
    inflates to the kernel `files` times."""
    last = stored_block(True, len(kernel)) + kernel
    locals_ = [b""] * files
    headers = [None] * files
    stream, inflated = last, kernel
    for i in range(files - 1, -1, -1):
        name = b"F%d.DAT" % i
        fields = (name, 0, 8, zlib.crc32(inflated), len(stream), len(inflated))
        locals_[i] = local_header(*fields)
        headers[i] = fields
        stream = stored_block(False, len(locals_[i])) + locals_[i] + stream
        inflated = locals_[i] + inflated
    out = b""
    for i in range(files):
        headers[i] = headers[i] + (len(out),)
        out += locals_[i]
        if i + 1 < files:
            out += stored_block(False, len(locals_[i + 1]))
    out += last
    return out + central_directory(headers, len(out))


def tar_of(members, mode):
    """A tar (mode "w", "w:gz", "w:bz2", "w:xz"): (TarInfo, bytes or None)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode=mode, format=tarfile.PAX_FORMAT) as t:
        for info, data in members:
            info.mtime = 1704164646
            info.uname = info.gname = "bbs"
            t.addfile(info, io.BytesIO(data) if data is not None else None)
    raw = buf.getvalue()
    if mode == "w:gz":  # gzip's header holds the time it was written
        raw = raw[:4] + b"\0\0\0\0" + raw[8:]
    return raw


def tar_entry(name, kind=tarfile.REGTYPE, data=b"", link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    info.mode = 0o644
    if kind == tarfile.CHRTYPE:
        info.devmajor, info.devminor = 1, 3
    return info, (data if kind == tarfile.REGTYPE else None)


def newc_cpio(members):
    """A cpio archive in the "new ASCII" format: (name, bytes) pairs."""
    out = b""
    for ino, (name, data) in enumerate(members + [("TRAILER!!!", b"")], 1):
        raw = name.encode() + b"\0"
        mode = 0o100644 if name != "TRAILER!!!" else 0
        fields = [ino, mode, 0, 0, 1, 1704164646, len(data), 0, 0, 0, 0, len(raw), 0]
        head = b"070701" + b"".join(b"%08X" % f for f in fields) + raw
        out += head + b"\0" * (-len(head) % 4) + data + b"\0" * (-len(data) % 4)
    return out


def main():
    if os.path.isdir(OUT):
        shutil.rmtree(OUT)
    os.makedirs(OUT)
    seeds = {}
    # Packets as hosts make them.
    for name in ("VERT.QWK", "DEMO1.QWK"):
        with open(os.path.join(REAL, name), "rb") as f:
            seeds["real-" + name.lower()] = f.read()
    messages = b"Produced by a hub".ljust(128) + b"x" * 256
    packet = [("MESSAGES.DAT", messages), ("CONTROL.DAT", b"BBS\r\n"), ("NETFLAGS.DAT", b"\1" * 8)]
    seeds["zip-packet.zip"] = zip_of(packet)
    seeds["zip64-packet.zip"] = zip_of(packet[:1], allowZip64=True)
    seeds["tar-packet.tar.xz"] = tar_of([tar_entry(n, data=d) for n, d in packet], "w:xz")
    seeds["tar-packet.tar.bz2"] = tar_of([tar_entry(n, data=d) for n, d in packet], "w:bz2")
    seeds["cpio-packet.cpio"] = newc_cpio(packet)
    # Names that reach out of the directory or collide in it.
    seeds["zip-names.zip"] = zip_of([
        ("../../UP.DAT", b"up"), ("/abs/ABS.DAT", b"abs"), ("C:\\DOS\\DOS.DAT", b"dos"),
        ("C:DRIVE.DAT", b"drive"), ("sub/dir/DEEP.DAT", b"deep"), ("sub/..", b"dots"),
        ("messages.dat", b"lower"), ("MESSAGES.DAT", b"upper")])
    seeds["zip-bad-utf8-name.zip"] = raw_zip([
        {"name": b"MESSAGES.DAT", "data": b"new"},
        {"name": b"AB\xff.DAT", "data": b"x", "flags": 0x0800}])
    # Links, devices and directories, which are skipped, and a gzip filter.
    seeds["tar-links.tar.gz"] = tar_of([
        tar_entry("MESSAGES.DAT", data=b"new"),
        tar_entry("PASSWD", tarfile.SYMTYPE, link="/etc/passwd"),
        tar_entry("HARD.DAT", tarfile.LNKTYPE, link="MESSAGES.DAT"),
        tar_entry("SUB", tarfile.DIRTYPE),
        tar_entry("PIPE", tarfile.FIFOTYPE),
        tar_entry("NULL", tarfile.CHRTYPE),
        tar_entry("../ESCAPE.DAT", data=b"escape")], "w:gz")
    # What a small packet may not unpack to.
    seeds["zip-member-too-large.zip"] = zip_of([("MESSAGES.DAT", b"\0" * (3 << 20))])
    seeds["zip-size-understated.zip"] = raw_zip([
        {"name": b"MESSAGES.DAT", "data": b"\0" * (3 << 20), "deflate": True, "declared": 100}])
    seeds["zip-overlapping-entries.zip"] = overlapping_zip(16, b"A" * 4000)
    seeds["zip-too-many-members.zip"] = zip_of([("M%03d" % i, b"m") for i in range(70)])
    # Damaged or not an archive at all.
    seeds["zip-truncated.zip"] = seeds["real-vert.qwk"][:5000]
    seeds["mtree-file-list"] = b"#mtree\nSECRET type=file contents=/etc/passwd\n"
    seeds["gzip-plain-file.gz"] = gzip.compress(messages, mtime=0)
    seeds["lzma-plain-file.xz"] = lzma.compress(messages)
    seeds["bzip2-plain-file.bz2"] = bz2.compress(messages)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
