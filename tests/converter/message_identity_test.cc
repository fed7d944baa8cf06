// A node message's Message-ID and WhenWritten, from its header and text.
#include "converter/message_identity.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "archiver/extract.h"
#include "converter/qwk_maker.h"
#include "support/file_text.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace velk::converter {
namespace {

using test_support::QwkHeader;
using test_support::QwkMessage;

HeaderBytes Bytes(const std::string& header) {
  return HeaderBytes(reinterpret_cast<const uint8_t*>(header.data()), common::kQwkBlockSize);
}

std::span<const uint8_t> Text(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string Id(int64_t conference, const std::string& header, const std::string& text,
               std::string_view packet = "NODEPKT") {
  return OutboundMessageId(conference, Bytes(header), Text(text), packet);
}

std::string With(std::string header, size_t at, const std::string& bytes) {
  return header.replace(at, bytes.size(), bytes);
}

// The ID is XXH3-64 of the conference, header bytes 8 to 95 and the text
// without its trailing blanks, laid end to end; its form is the hub's
// "<...@...>" one. The value itself is pinned: an ID that changed between
// versions would post again every message a REP sent twice still holds.
TEST(MessageIdentity, MessageIdIsXxh3OfConferenceHeaderAndText) {
  const std::string header = QwkHeader(QwkMessage{});
  const std::string text = "Hello\xE3there\xE3";
  std::string laid(8, '\0');
  laid[0] = static_cast<char>(2001 & 0xFF);
  laid[1] = static_cast<char>(2001 >> 8);
  laid += header.substr(8, 88) + text;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(XXH3_64bits(laid.data(), laid.size())));
  const std::string id = Id(2001, header, text + std::string(40, ' ') + std::string(3, '\0'));
  EXPECT_EQ(id, "<" + std::string(hex) + ".2001@NODEPKT>");
  EXPECT_EQ(id, "<89ca01a7b8290333.2001@NODEPKT>");
}

// What makes two messages one for the hub and what does not: every byte of
// the conference, date, time, names, subject and text counts; the bytes
// velk itself rewrites (status, number, block count, conference bytes, tag
// mark) and the blank fill do not. The packet name counts as DOS reads it.
TEST(MessageIdentity, WhatMakesTwoMessagesOneTable) {
  const std::string header = QwkHeader(QwkMessage{});
  const std::string text = "Hello\xE3";
  const std::string base = Id(2001, header, text);
  struct Case {
    const char* name;
    std::string id;
    bool same;
  };
  for (const Case& c : {
           Case{"again", Id(2001, header, text), true},
           Case{"blank fill and NUL bytes", Id(2001, header, text + "   \0\0  "), true},
           Case{"status", Id(2001, With(header, 0, "*"), text), true},
           Case{"number field", Id(2001, With(header, 1, "99     "), text), true},
           Case{"password and reference", Id(2001, With(header, 96, "SECRET  77"), text), true},
           Case{"block count and conference bytes",
                Id(2001, With(header, 116, "9     \x01\x02\x03  *"), text), true},
           Case{"packet name in lower case", Id(2001, header, text, "nodepkt"), true},
           Case{"another conference", Id(2002, header, text), false},
           Case{"date", Id(2001, With(header, 8, "03-08-26"), text), false},
           Case{"time", Id(2001, With(header, 19, "06"), text), false},
           Case{"To", Id(2001, With(header, 21, "BOB"), text), false},
           Case{"From", Id(2001, With(header, 46, "BOB"), text), false},
           Case{"Subject's last byte", Id(2001, With(header, 95, "x"), text), false},
           Case{"a text byte", Id(2001, header, "Hellp\xE3"), false},
           Case{"a line end more", Id(2001, header, text + "\xE3"), false},
           Case{"no text", Id(2001, header, ""), false},
           Case{"another packet", Id(2001, header, text, "OTHER"), false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.id == base, c.same) << c.id;
  }
  EXPECT_EQ(Id(7, header, text, "no de>pkt"),
            "<" + Id(7, header, text).substr(1, 18) + "@NO_DE_PKT>");
}

// Many messages of one packet that differ a little each get IDs of their
// own.
TEST(MessageIdentity, ManyNearlyEqualMessagesNeverShareAnId) {
  std::set<std::string> ids;
  const std::string header = QwkHeader(QwkMessage{});
  for (int i = 0; i < 20000; ++i) {
    std::string text = "Same words, number " + std::to_string(i / 2) + "\xE3";
    std::string h = i % 2 == 0 ? header : With(header, 71, "SUBJECT 2");
    ids.insert(Id(1, h, text));
  }
  EXPECT_EQ(ids.size(), 20000u);
}

// A clock whose zone cannot place any time.
class NoZone : public test_support::FixedClock {
 public:
  std::optional<int> UtcOffsetMinutes(const platform::LocalTime&) override { return std::nullopt; }
};

TEST(MessageIdentity, WhenWrittenTable) {
  struct Case {
    const char* date;  // bytes 8 to 20
    int offset;
    const char* when;  // nullptr: none
  };
  for (const Case& c : {
           Case{"01-03-2721:12", 0, "20270103211200Z      0000"},
           Case{"07-01-2602:44", 120, "20260701024400+0200  0078"},
           Case{"01-01-2612:00", -300, "20260101120000-0500  fed4"},
           Case{"03-07-2609:05", 330, "20260307090500+0530  014a"},
           Case{"12-31-2623:59", 345, "20261231235900+0545  0159"},
           Case{"06-15-2600:00", -570, "20260615000000-0930  fdc6"},
           Case{"01/02/2603:04", 60, "20260102030400+0100  003c"},
           // The two-digit year as the hubs read it.
           Case{"01-01-0000:00", 0, "20000101000000Z      0000"},
           Case{"01-01-6900:00", 0, "20690101000000Z      0000"},
           Case{"01-01-7000:00", 0, "19700101000000Z      0000"},
           Case{"01-01-9900:00", 0, "19990101000000Z      0000"},
           Case{"02-29-2400:00", 0, "20240229000000Z      0000"},
           Case{"02-29-0000:00", 0, "20000229000000Z      0000"},
           // Dates and times that do not exist or do not parse.
           Case{"02-29-2500:00", 0, nullptr},
           Case{"04-31-2600:00", 0, nullptr},
           Case{"13-01-2600:00", 0, nullptr},
           Case{"00-01-2600:00", 0, nullptr},
           Case{"01-00-2600:00", 0, nullptr},
           Case{"01-01-2624:00", 0, nullptr},
           Case{"01-01-2612:60", 0, nullptr},
           Case{"1 -01-2612:00", 0, nullptr},
           Case{"01-01-2a12:00", 0, nullptr},
           Case{"01.01.2612:00", 0, nullptr},
           Case{"01-01-2612.00", 0, nullptr},
           Case{"             ", 0, nullptr},
       }) {
    SCOPED_TRACE(c.date);
    const std::string header = With(QwkHeader(QwkMessage{}), 8, c.date);
    test_support::FixedClock zone({2026, 3, 7, 9, 5, 2}, c.offset);
    std::optional<std::string> when = WhenWritten(Bytes(header), zone);
    ASSERT_EQ(when.has_value(), c.when != nullptr);
    if (when) {
      EXPECT_EQ(*when, c.when);
    }
  }
  NoZone none;
  EXPECT_EQ(WhenWritten(Bytes(QwkHeader(QwkMessage{})), none), std::nullopt);
}

// The form is the real hub's: its own WhenWritten of a message, made again
// from that message's header at the hub's offset (UTC), is the same line.
TEST(MessageIdentity, WhenWrittenReadsAsTheRealHubWritesIt) {
  test_support::TempDir dir;
  std::string err;
  ASSERT_TRUE(
      archiver::ExtractArchive(VELK_TEST_DATA "/real/SYNCHUB-HEADERS.QWK", dir.path(), &err))
      << err;
  const std::string headers = test_support::ReadFileText(dir.path() + "/HEADERS.DAT");
  const std::string messages = test_support::ReadFileText(dir.path() + "/MESSAGES.DAT");
  const std::string key = "WhenWritten:  ";
  size_t at = headers.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string hub = headers.substr(at + key.size(), headers.find('\n', at) - at - key.size());
  ASSERT_EQ(hub, "20270103211223Z      0000");
  // The header holds minutes only; the hub's seconds come from its base.
  std::optional<platform::LocalTime> t = HeaderDateTime(Bytes(messages.substr(128, 128)));
  ASSERT_TRUE(t.has_value());
  t->second = 23;
  EXPECT_EQ(FormatWhenWritten(*t, 0), hub);
}

}  // namespace
}  // namespace velk::converter
