// What a node's message carries to the hub in its extended header when the
// node gave none: a Message-ID made from the message's content, so the same
// message converted again gets the same ID and the hub drops a copy sent
// twice, and the WhenWritten value of its header's date and time. Pure
// functions; the time zone comes from the clock given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/qwk_messages.h"
#include "platform/clock.h"

namespace velk::converter {

/// A message's 128-byte header block.
using HeaderBytes = std::span<const uint8_t, common::kQwkBlockSize>;

/// XXH3-64 of a message as it goes to the hub: its host conference (eight
/// bytes, low byte first), header bytes 8 to 95 (date, time, To, From and
/// Subject) and its text before the closing lines velk adds, trailing
/// blanks and NUL bytes taken off (so /NT or not, the hash is the same).
/// Any other byte of the header (number, status, block count, tag mark)
/// is left out, being what the converter itself changes.
uint64_t MessageContentHash(int64_t hostConference, HeaderBytes header,
                            std::span<const uint8_t> text);

/// The Message-ID of that hash: "<", 16 lower-case hexadecimal digits, ".",
/// the host conference, "@", the node's packet name upper-cased (as DOS
/// names are case-blind), ">", as "<0123456789abcdef.2001@NODEPKT>". A
/// byte of the name that a Message-ID cannot hold becomes "_".
std::string OutboundMessageId(int64_t hostConference, HeaderBytes header,
                              std::span<const uint8_t> text, std::string_view nodePacketName);

/// The date (bytes 8 to 15, "MM-DD-YY", "/" also taken between the parts)
/// and time (bytes 16 to 20, "HH:MM") of a header, seconds 0; a two-digit
/// year below 70 is 20YY, else 19YY, as the hubs read it. None when a
/// digit or separator is missing or the date or time does not exist.
std::optional<platform::LocalTime> HeaderDateTime(HeaderBytes header);

/// A WhenWritten value as the hubs write one: the local time as
/// YYYYMMDDhhmmss, then "Z" for UTC or the offset as +hhmm or -hhmm, filled
/// with blanks to 20 characters, a blank, and the offset in minutes as a
/// 16-bit value in four lower-case hexadecimal digits (the hub's zone
/// field for a zone it knows by its offset): "20270103211223Z      0000",
/// "20260701024415+0200  0078", "20260101120000-0500  fed4".
std::string FormatWhenWritten(const platform::LocalTime& local, int utcOffsetMinutes);

/// The WhenWritten value of a header's date and time, read as the local
/// time of `zone` with its offset from UTC at that time. None when the date
/// or time does not parse or the zone cannot place it.
std::optional<std::string> WhenWritten(HeaderBytes header, platform::Clock& zone);

}  // namespace velk::converter
