"""What a converted REP message file must hold, computed from the conversion
rules, independently of the converter: the tests compare velk's output with
this byte for byte."""

STATUS_SET = b" -*+~`%^!#$"
TEAR_BLANK = b" \xfe "


def number(field):
    s = field.lstrip(b" ")
    sign = 1
    if s[:1] in (b"+", b"-"):
        sign = -1 if s[:1] == b"-" else 1
        s = s[1:]
    digits = b""
    for ch in s:
        if 48 <= ch <= 57:
            digits += bytes([ch])
        else:
            break
    return sign * int(digits) if digits else 0


def fit(data, width):
    """A fixed-width header field: cut or filled with spaces."""
    return data[:width].ljust(width, b" ")


def pad(data):
    """Filled with spaces to whole 128-byte blocks."""
    return data + b" " * (-len(data) % 128)


def numeric_text(value, width):
    return fit(str(value).encode(), width)


def low16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def conference(header):
    raw = low16(header[123] | header[124] << 8)
    return int(raw - 8192 * int(raw / 8192))  # remainder with the sign of the value


def message_data_end(data):
    for k in range(len(data) // 128, 1, -1):
        h = data[(k - 1) * 128:k * 128]
        if h[0] in STATUS_SET and number(h[1:8]) > 0 and h[18] == ord(":"):
            return (k + low16(number(h[116:122])) - 1) * 128
    return 0


def messages(data):
    """(header, text) for each message of a message file, in order."""
    end = message_data_end(data)
    pos = 128
    out = []
    while pos < end:
        header = data[pos:pos + 128]
        count = low16(number(header[116:122]))
        text = data[pos + 128:pos + count * 128].ljust((count - 1) * 128, b" ")
        out.append((header, text))
        pos += count * 128
    return out


def is_sysop(field):
    return field.rstrip(b" \0").upper() == b"SYSOP"


def convert(data, pairs, inbound, sysop, default_tagline, flags=None, g=False, nt=False,
            version=b"2.10"):
    """The REP messages for a QWK message file. pairs: (node, host, rule,
    node tagline, host tagline) in file order; flags: the net-status bytes
    (inbound). Returns (list of message byte strings, log lines of the walk)."""
    pairs = [tuple(p) + ("",) * (5 - len(p)) for p in pairs]
    out = []
    log = []
    current = None
    count = 0
    target = -1
    for header, text in messages(data):
        k = conference(header)
        if k != current:
            if current is not None:
                log.append("       QWK Conf %s --> REP Conf %s   Messages: %d " % (
                    ("   " + str(current))[-4:], ("   " + str(target))[-4:], count))
            current, count, target = k, 0, -1
            position = len(pairs) + 1
            entry = None
            for i, p in enumerate(pairs):
                if (p[1] if inbound else p[0]) == k:
                    position, entry = i + 1, p
                    target = p[0] if inbound else p[1]
                    break
        if inbound:
            if not (flags is not None and position <= len(flags) and flags[position - 1] != 0):
                log.append("     Conf %d does not have net status from host" % k)
                continue
        if target == -1:
            continue
        rule = entry[2]
        h = bytearray(header)
        if h[0] not in (32, 45):
            if rule == "N":
                continue
            if rule == "C":
                h[0] = 32 if h[0] in b"*~%!$" else 45
        tagline = (entry[4] if inbound else entry[3]) or default_tagline
        h[1:8] = numeric_text(target, 7)
        h[123:125] = (target & 0xFFFF).to_bytes(2, "little")
        for lo, hi in ((46, 71), (21, 46)):
            if is_sysop(bytes(h[lo:hi])):
                h[lo:hi] = fit(sysop.encode(), 25)
        if g:
            for lo, hi in ((46, 71), (21, 46)):
                if inbound and h[lo] != ord("@"):
                    h[lo:hi] = (b"@" + bytes(h[lo:hi]))[:25]
                elif not inbound and h[lo] == ord("@"):
                    h[lo:hi] = bytes(h[lo + 1:hi]) + b" "
        if nt:
            body = text
        else:
            chunks = [text[i:i + 4096] for i in range(0, len(text), 4096)] or [b""]
            body_front = b"".join(chunks[:-1])
            last = chunks[-1].rstrip(b" \0")
            tear = b"\xe3---" in (b"   " + text)
            if not last.endswith(b"\xe3"):
                last += b"\xe3"
            if header[127] != ord("*"):
                last += (TEAR_BLANK if tear else b"--- ") + b"VELK " + version
                if tagline:
                    if not tear:
                        last += b"\xe3"
                    last += TEAR_BLANK + tagline.encode("latin-1")
                    h[127] = ord("*")
            if not last.endswith(b"\xe3"):
                last += b"\xe3"
            last = pad(last)
            body = body_front + last
        blocks = 1 + len(body) // 128
        if number(bytes(h[116:122])) != blocks:
            h[116:122] = numeric_text(blocks, 6)
        out.append(bytes(h) + body)
        count += 1
    if current is not None:
        log.append("       QWK Conf %s --> REP Conf %s   Messages: %d " % (
            ("   " + str(current))[-4:], ("   " + str(target))[-4:], count))
    return out, log


def rep_invariant_fault(members):
    """What is wrong with a REP packet's members ({name: bytes}) as a pair:
    its HEADERS.DAT is there exactly when a message has a section, and then
    holds one section per message of its message file, keyed by the
    header's offset in hex and naming the message's conference. None when
    nothing is."""
    headers = [d for n, d in members.items() if n.upper() == "HEADERS.DAT"]
    msgs = [d for n, d in members.items() if n.upper().endswith(".MSG")]
    if not headers:
        return None
    if not msgs:
        return "a HEADERS.DAT without a message file"
    if not headers[0]:
        return "an empty HEADERS.DAT"
    msg = msgs[0]
    messages = {}
    at = 128
    while at + 128 <= len(msg):
        blocks = number(msg[at + 116:at + 122])
        messages[at] = number(msg[at + 1:at + 8])
        if blocks < 1:
            return "a block count below 1 at %d" % at
        at += blocks * 128
    sections = {}
    current = None
    for line in headers[0].split(b"\n"):
        line = line.rstrip(b"\r")
        if line.startswith(b"["):
            name = line[1:line.find(b"]")].decode("latin-1")
            try:
                current = int(name, 16)
            except ValueError:
                return "a section named [%s]" % name
            if current in sections:
                return "two sections [%s]" % name
            sections[current] = None
        elif current is not None and sections[current] is None:
            # A reader's key: the text before the first ":" or "=", blanks cut.
            seps = [i for i in (line.find(b":"), line.find(b"=")) if i >= 0]
            if seps and line[:min(seps)].strip(b" \t").upper() == b"CONFERENCE":
                sections[current] = line[min(seps) + 1:].strip().decode("latin-1")
    if not sections:
        return "a HEADERS.DAT without a section"
    for offset, conf in messages.items():
        if offset not in sections:
            return "no section for the message at %d" % offset
        if sections[offset] != str(conf):
            return "the section at %d names conference %s" % (offset, sections[offset])
    if len(sections) != len(messages):
        return "a section for no message"
    return None
