// Mail in conference 0 as pure functions: whom a To names, how a reply to
// a remote sender is readdressed, the route a text or a section gives, and
// the return-path table and its file.
#include "converter/mail_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "converter/return_paths.h"

namespace velk::converter {
namespace {

// Pins the path of a mail reply from both ends. A route read from a section or a "@VIA:" line is
// checked as a QWK route and learnt under the sender's name, and DecideMailTo later turns that
// name back into an address by looking it up in the table. The tests share no state but this fixed
// day, so ages such as kToday - 91 do not depend on the machine's clock. The table's file form is
// checked as a string in memory.
const int64_t kToday = platform::DaysFromCivil(2026, 3, 7);

// The braces are read in the order day, route, name, while Learn takes name, route, day. Paths are
// learnt one by one in list order, so of two with the same day the later one counts as the newer.
ReturnPaths Learnt(std::initializer_list<ReturnPath> paths) {
  ReturnPaths table;
  for (const ReturnPath& p : paths) table.Learn(p.name, p.route, p.day);
  return table;
}

TEST(MailRules, ToTable) {
  // Names of 20 and 21 bytes: with "@NODEB" (6) 26 and 27 bytes, with
  // "@NODE" (5) 25 and 26.
  const std::string twenty(20, 'T');
  const std::string twentyOne(21, 'U');
  const ReturnPaths paths = Learnt({{kToday, "HUB2/NODEB", "JOHN SMITH"},
                                    {kToday, "NODEA", "Mary"},
                                    {kToday, "HUB2/NODE", twenty},
                                    {kToday, "HUB2/NODE", twentyOne}});
  // The inbound names carry no return-path table, so only the sysop rules can change a To there.
  // The outbound ones have the table but an empty first name: the host's packet name becomes the
  // plain word SYSOP.
  const MailNames in{"NODE SYSOP", "NODEPKT", nullptr};
  const MailNames out{"", "HOSTPKT", &paths};
  struct Case {
    const char* name;
    std::string to;
    bool inbound;
    size_t width;
    // Left as {}, this expects an unchanged To, with the other fields empty or false as well.
    MailTo want;
  };
  // Case and trailing blanks or NUL bytes do not count in a To, a leading blank does. A learnt
  // sender gets only the last hop of the route while name and hop fit the width: 20 + 5 = 25 bytes
  // fit, 21 + 5 = 26 do not. Then the To becomes NETMAIL and the address carries the whole route,
  // "@HUB2/NODE". Width 0 lifts the limit, so the same 21-byte name goes out directly.
  for (const Case& c : {
           Case{"inbound SYSOP", "SYSOP", true, 25, {true, "NODE SYSOP"}},
           Case{"inbound sysop, blanks behind",
                "sysop                    ",
                true,
                25,
                {true, "NODE SYSOP"}},
           Case{"inbound SySoP, NUL bytes behind",
                std::string("SySoP\0\0\0", 8),
                true,
                25,
                {true, "NODE SYSOP"}},
           Case{"inbound the node packet name", "nodepkt  ", true, 25, {true, "NODE SYSOP"}},
           Case{"inbound a leading blank is another name", " SYSOP", true, 25, {}},
           Case{"inbound SYSOPS is a user", "SYSOPS", true, 25, {}},
           Case{"inbound SYSO is a user", "SYSO", true, 25, {}},
           Case{"inbound a user", "JOHN SMITH", true, 25, {}},
           Case{"inbound the host packet name is a user", "HOSTPKT", true, 25, {}},
           Case{"outbound SYSOP stays", "Sysop", false, 25, {}},
           Case{"outbound the host packet name", "hostpkt", false, 25, {true, "SYSOP"}},
           Case{"outbound a learnt sender",
                "john smith",
                false,
                25,
                {true, "JOHN SMITH@NODEB", "JOHN SMITH@NODEB"}},
           Case{"outbound a learnt sender of one hop",
                "MARY",
                false,
                25,
                {true, "Mary@NODEA", "Mary@NODEA"}},
           Case{"outbound 25 bytes fit",
                twenty,
                false,
                25,
                {true, twenty + "@NODE", twenty + "@NODE"}},
           Case{"outbound 26 bytes go as NETMAIL",
                twentyOne,
                false,
                25,
                {true, "NETMAIL", twentyOne + "@HUB2/NODE", true}},
           Case{"outbound no limit beside the header",
                twentyOne,
                false,
                0,
                {true, twentyOne + "@NODE", twentyOne + "@NODE"}},
           Case{"outbound an address is kept", "JOHN SMITH@NODEC", false, 25, {}},
           Case{"outbound an unknown user stays", "NOBODY", false, 25, {}},
       }) {
    SCOPED_TRACE(c.name);
    MailTo got = DecideMailTo(c.to, c.inbound, c.inbound ? in : out, c.width);
    EXPECT_EQ(got.changed, c.want.changed);
    EXPECT_EQ(got.to, c.want.to);
    EXPECT_EQ(got.address, c.want.address);
    EXPECT_EQ(got.netmail, c.want.netmail);
  }
  // Without a table nothing is readdressed.
  EXPECT_FALSE(DecideMailTo("JOHN SMITH", false, {"", "HOSTPKT", nullptr}, 25).changed);
}

TEST(MailRules, LeadLinesEndInAnEmptyLine) {
  MailTo direct{true, "J@NODEA", "J@NODEA"};
  MailTo netmail{true, "NETMAIL", "J@HUB2/NODEB", true};
  // An address that fits the header needs no line in the text, so the lead is one bare line end
  // (byte 227). With NETMAIL in the header the text must carry the address, hence its line first
  // and then the empty one.
  EXPECT_EQ(LeadLines(direct), "\xE3");
  EXPECT_EQ(LeadLines(netmail), "J@HUB2/NODEB\xE3\xE3");
}

TEST(MailRules, RouteTable) {
  struct Case {
    std::string route;
    bool qwk;
  };
  // Each hop must hold 1 to 8 characters, so an empty hop on either side of a slash spoils the
  // route.
  for (const Case& c : {
           Case{"NODEA", true}, Case{"HUB2/NODEB", true}, Case{"H_1/N-2/ABCDEFGH", true},
           Case{"", false}, Case{"HUB2/", false}, Case{"/NODEB", false},
           Case{"ABCDEFGHI", false},        // longer than a QWK ID
           Case{"HUB2/1234", false},        // a number: not a QWK address
           Case{"1HUB/NODEB", true},        // only the destination is read as one
           Case{"joe@example.com", false},  // Internet
           Case{"1:103/705", false},        // FidoNet
           Case{"HUB 2/NODEB", false},
           Case{std::string(8 * 7 + 7, 'A'), false},  // longer than a route is kept
       }) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(IsQwkRoute(c.route), c.qwk);
  }
  // The destination is what follows the last slash, or the whole route when there is none.
  EXPECT_EQ(RouteDestination("HUB2/HUB3/NODEB"), "NODEB");
  EXPECT_EQ(RouteDestination("NODEA"), "NODEA");
}

TEST(MailRules, ViaLineTable) {
  const std::string e = "\xE3";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> route;
  };
  // The search passes over header lines such as "From:" and "Subject:" and gives up at the first
  // ordinary line, so a "@VIA:" quoted further down is not taken for a route. The route comes back
  // in upper case without the blanks around it, and the end of the text serves as a line end.
  for (const Case& c : {
           Case{"first line", "@VIA: HUB2/NODEB" + e + "Hello" + e, "HUB2/NODEB"},
           Case{"lower case, blanks around", "@via:   hub2/nodeb  " + e + "Hi", "HUB2/NODEB"},
           Case{"behind the hub's header lines",
                "From: A very long name indeed, past the field" + e + "Subject: x" + e +
                    "@VIA: NODEA" + e,
                "NODEA"},
           Case{"not at the top", "Hello" + e + "@VIA: NODEA" + e, std::nullopt},
           Case{"no QWK route", "@VIA: joe@example.com" + e, std::nullopt},
           Case{"none", "Hello" + e, std::nullopt},
           Case{"a text of one line, no line end", "@VIA: NODEA", "NODEA"},
       }) {
    SCOPED_TRACE(c.name);
    // 227 is the line end byte to split at, the same value as e above.
    EXPECT_EQ(ViaRoute(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), 227),
              c.route);
  }
}

TEST(ReturnPaths, NewestWinsAndOldOnesExpire) {
  ReturnPaths paths;
  // The same sender from two systems, the later one newest; a sender on
  // the hub itself forgets what was learnt of the name.
  LearnSenders(paths,
               {{0x80, "JOHN SMITH", "HUB2/NODEB"},
                {0x180, "MARY", "NODEA"},
                {0x280, "john smith", "NODEC"},
                {0x380, "MARY", ""},
                {0x480, "LOCAL USER", ""},
                {0x580, std::string("BAD\x01NAME"), "NODEA"},
                {0x680, "Sysop", "NODEA"},
                {0x780, "NETMAIL", "NODEA"}},
               kToday);
  // One of eight senders remains. NODEC replaces NODEB for the same name in another case, and the
  // newer spelling is kept; MARY is learnt and then forgotten through her empty route. A name with
  // a control byte, and the special names Sysop and NETMAIL, are not learnt at all. The assertion
  // also guards the [0] below.
  ASSERT_EQ(paths.paths().size(), 1u);
  EXPECT_EQ(paths.paths()[0].route, "NODEC");
  EXPECT_EQ(paths.paths()[0].name, "john smith");
  EXPECT_EQ(paths.Find("JOHN SMITH")->route, "NODEC");
  EXPECT_EQ(paths.Find("MARY"), nullptr);

  // The limit lies between these two: a path 90 days old is kept, one of 91 days is dropped.
  paths.Learn("OLD", "NODEA", kToday - 91);
  paths.Learn("NINETY", "NODEA", kToday - 90);
  paths.Expire(kToday);
  EXPECT_EQ(paths.Find("OLD"), nullptr);
  EXPECT_NE(paths.Find("NINETY"), nullptr);
}

TEST(ReturnPaths, AFullHeaderFieldFindsALongerName) {
  const std::string longName = "A NAME OF MORE THAN 25 BYTES";
  ReturnPaths paths = Learnt({{kToday, "NODEA", longName}});
  // A name of exactly 25 bytes fills the header field and may have been cut, so it also matches a
  // longer name that starts with it. At 24 bytes the field had room to spare, so the name is taken
  // as complete and must match whole.
  EXPECT_EQ(paths.Find(longName.substr(0, 25))->name, longName);
  EXPECT_EQ(paths.Find(longName.substr(0, 24)), nullptr);
  // Two such names of the same start: the newest, then the other once it
  // is forgotten.
  const std::string other = longName.substr(0, 25) + " OTHER";
  // Both names carry the same day, so the order of learning decides which one is the newest.
  paths.Learn(other, "NODEB", kToday);
  EXPECT_EQ(paths.Find(longName.substr(0, 25))->name, other);
  // Forget goes by the whole name: the other entry stays although its first 25 bytes are the same.
  paths.Forget(other);
  EXPECT_EQ(paths.Find(longName.substr(0, 25))->name, longName);
  paths.Expire(kToday + 91);
  EXPECT_EQ(paths.Find(longName.substr(0, 25)), nullptr);
}

TEST(ReturnPaths, FileTextTable) {
  ReturnPaths paths = Learnt({{platform::DaysFromCivil(2026, 1, 31), "HUB2/NODEB", "JOHN SMITH"},
                              {platform::DaysFromCivil(2024, 2, 29), "NODEA", "Mary"}});
  const std::string text = paths.Text();
  // The first line is skipped here, but Parse below gets the text with it and must accept it. The
  // name comes last on its line because it may hold blanks itself.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "2026-01-31 HUB2/NODEB JOHN SMITH\n2024-02-29 NODEA Mary\n");
  size_t bad = 0;
  std::optional<ReturnPaths> read = ReturnPaths::Parse(text, &bad);
  ASSERT_TRUE(read);
  // Equal text after reading back shows that days, including 29 February, routes and the spelling
  // of names survive the file.
  EXPECT_EQ(read->Text(), text);

  struct Case {
    const char* name;
    std::string text;
    // Lines count from 1, comments included: in "; ok\nNODEA JOE\n" the bad line is 2.
    size_t badLine;  // 0: read
  };
  // A single bad line refuses the whole text instead of being skipped, while an empty text is a
  // valid table.
  for (const Case& c : {
           Case{"empty", "", 0},
           Case{"CR LF, comments and blank lines", "; x\r\n\r\n2026-03-01 NODEA JOE\r\n", 0},
           Case{"a later line for a name wins", "2026-03-01 NODEA JOE\n2026-03-02 NODEB joe\n", 0},
           Case{"a bad date", "2026-13-01 NODEA JOE\n", 1},
           Case{"no date", "; ok\nNODEA JOE\n", 2},
           Case{"no name", "2026-03-01 NODEA\n", 1},
           Case{"a route that is none", "2026-03-01 joe@example.com JOE\n", 1},
           Case{"two blanks", "2026-03-01  NODEA JOE\n", 1},
           Case{"a control byte in the name", "2026-03-01 NODEA JO\x01E\n", 1},
           Case{"bytes of another file", std::string("PK\x03\x04\0\0", 6), 1},
       }) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that a line number left by the case before cannot be taken for
    // this one's.
    bad = 0;
    std::optional<ReturnPaths> got = ReturnPaths::Parse(c.text, &bad);
    EXPECT_EQ(got.has_value(), c.badLine == 0);
    EXPECT_EQ(bad, c.badLine);
  }
  // The table above shows only that such a text is read; here the two spellings must also end as
  // one entry with the later route.
  std::optional<ReturnPaths> twice =
      ReturnPaths::Parse("2026-03-01 NODEA JOE\n2026-03-02 NODEB joe\n", &bad);
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->paths().size(), 1u);
  EXPECT_EQ(twice->Find("JOE")->route, "NODEB");
}

TEST(ReturnPaths, ASectionsSenderComesFirst) {
  // Sections are matched to headers by the leading number, and the result keeps the headers'
  // order. A section's name wins unless it is empty, as at 0x380, where LOCAL stays. Its route
  // wins too, put into upper case.
  std::vector<MailSender> merged =
      MergeSenders({{0x80, "HEADER NAME CUT AT 25 BY", "HUB2/NODEB"},
                    {0x180, "BOB", "NODEA"},
                    {0x280, "INET", ""},
                    {0x380, "LOCAL", "NODEA"}},
                   {{0x80, "Header Name Cut At 25 Bytes Long", true, "hub2/nodeb"},
                    {0x280, "Net Person", true, "HUB2/NODEC"},
                    {0x380, "", true, "joe@example.com"}});
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0].name, "Header Name Cut At 25 Bytes Long");
  EXPECT_EQ(merged[0].route, "HUB2/NODEB");
  EXPECT_EQ(merged[1].name, "BOB");  // no section: the header's and the text's
  EXPECT_EQ(merged[1].route, "NODEA");
  EXPECT_EQ(merged[2].route, "HUB2/NODEC");
  EXPECT_EQ(merged[3].name, "LOCAL");
  // The section's address clears the header's NODEA rather than leaving it in place. An empty
  // route makes LearnSenders forget the name, so a reply is not sent along a path that belongs to
  // someone else.
  EXPECT_EQ(merged[3].route, "");  // an Internet sender: no QWK route
}

}  // namespace
}  // namespace velk::converter
