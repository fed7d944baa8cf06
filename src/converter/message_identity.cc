// Message-ID and WhenWritten for a node's message, from its bytes alone.
#include "converter/message_identity.h"

#include <cstdio>

#include "common/dos_text.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace velk::converter {
namespace {

// The header bytes that say what the message is: date, time, To, From and
// Subject.
constexpr size_t kContentAt = 8;
// One past the last byte taken, so 96 - 8 = 88 bytes are hashed: 8 of date, 5 of time and three
// fields of 25.
constexpr size_t kContentEnd = 96;
// Below this two-digit year the hubs read 20YY.
constexpr int kCenturyWindow = 70;

// The bytes of a name that a Message-ID's right part may hold as they are:
// letters, digits and the few marks mail takes without quoting.
bool IdByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
}

// Two decimal digits at `p`, or -1.
int TwoDigits(const uint8_t* p) {
  auto digit = [](uint8_t b) { return b >= '0' && b <= '9' ? b - '0' : -1; };
  int high = digit(p[0]);
  int low = digit(p[1]);
  // A blank is no digit: "07" gives 7, but " 7" gives -1.
  return high < 0 || low < 0 ? -1 : high * 10 + low;
}

// The month indexes the table, so it must be 1 to 12 already; HeaderDateTime checks that before it
// calls.
int DaysIn(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// The three parts are hashed as one run of bytes. Changing their order, widths or trimming changes
// the Message-ID of every message, and a repeat of one sent earlier would no longer match.
uint64_t MessageContentHash(int64_t hostConference, HeaderBytes header,
                            std::span<const uint8_t> text) {
  uint8_t conference[8];
  // Unsigned, so that the shifts below are plain for a negative number too. Taking bytes by value
  // gives the same hash on any byte order: 2001 (0x07D1) becomes D1 07 and six zeros.
  auto value = static_cast<uint64_t>(hostConference);
  for (uint8_t& b : conference) {
    b = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
  std::string_view body =
      common::TrimRight(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  XXH3_state_t state;
  XXH3_INITSTATE(&state);
  // Fails only for a null state.
  (void)XXH3_64bits_reset(&state);
  (void)XXH3_64bits_update(&state, conference, sizeof conference);
  (void)XXH3_64bits_update(&state, header.data() + kContentAt, kContentEnd - kContentAt);
  (void)XXH3_64bits_update(&state, body.data(), body.size());
  return XXH3_64bits_digest(&state);
}

std::string OutboundMessageId(int64_t hostConference, HeaderBytes header,
                              std::span<const uint8_t> text, std::string_view nodePacketName) {
  // Sixteen digits and the closing NUL; the format pads with zeros, so a small hash keeps the full
  // width.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(MessageContentHash(hostConference, header, text)));
  // Upper-casing comes before the byte check: "my node" becomes "MY_NODE".
  std::string name = common::DosUpper(nodePacketName);
  for (char& c : name) {
    if (!IdByte(c)) c = '_';
  }
  return "<" + std::string(hash) + "." + std::to_string(hostConference) + "@" + name + ">";
}

std::optional<platform::LocalTime> HeaderDateTime(HeaderBytes h) {
  const uint8_t* d = h.data() + kContentAt;  // "MM-DD-YYHH:MM"
  auto separator = [](uint8_t b) { return b == '-' || b == '/'; };
  if (!separator(d[2]) || !separator(d[5]) || d[10] != ':') return std::nullopt;
  platform::LocalTime t;
  t.month = TwoDigits(d);
  t.day = TwoDigits(d + 3);
  int year = TwoDigits(d + 6);
  t.hour = TwoDigits(d + 8);
  t.minute = TwoDigits(d + 11);
  // A failed TwoDigits gives -1, which these ranges also catch. They must come before DaysIn,
  // which relies on a valid month.
  if (t.month < 1 || t.month > 12 || year < 0 || t.day < 1 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59) {
    return std::nullopt;
  }
  // 69 becomes 2069 and 70 becomes 1970. The full year is needed first, as the leap day depends on
  // it: 02-29-28 passes, 02-29-27 does not.
  t.year = year + (year < kCenturyWindow ? 2000 : 1900);
  if (t.day > DaysIn(t.month, t.year)) return std::nullopt;
  return t;
}

std::string FormatWhenWritten(const platform::LocalTime& t, int offset) {
  char zone[8] = "Z";
  if (offset != 0) {
    // The sign is taken off first, or division and remainder would both come out negative: -300
    // gives 5 and 0, written "-0500".
    int minutes = offset < 0 ? -offset : offset;
    std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', minutes / 60 % 100,
                  minutes % 60);
  }
  char when[32];
  // The remainders hold each non-negative field to its width, so the value is 15 characters with
  // "Z" and 19 with an offset.
  std::snprintf(when, sizeof when, "%04d%02d%02d%02d%02d%02d%s", t.year % 10000, t.month % 100,
                t.day % 100, t.hour % 100, t.minute % 100, t.second % 100, zone);
  char line[48];
  // Narrowing to 16 bits before widening keeps a negative offset at four digits: -300 becomes
  // 65236, "fed4", where a direct cast to a 32-bit unsigned would print eight.
  std::snprintf(line, sizeof line, "%-20s %04x", when,
                static_cast<unsigned>(static_cast<uint16_t>(offset)));
  return line;
}

std::optional<std::string> WhenWritten(HeaderBytes header, platform::Clock& zone) {
  std::optional<platform::LocalTime> local = HeaderDateTime(header);
  if (!local) return std::nullopt;
  // The offset is asked for the message's own date and time, not for now, so it can differ between
  // summer and winter messages. An offset of 0 is a valid answer and passes the test below.
  std::optional<int> offset = zone.UtcOffsetMinutes(*local);
  if (!offset) return std::nullopt;
  return FormatWhenWritten(*local, *offset);
}

}  // namespace velk::converter
