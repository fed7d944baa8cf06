// Net status on inbound runs: NETFLAGS.DAT or the bytes behind the
// messages, the flag looked up at the map position, errorlevel 2.
#include <gtest/gtest.h>

#include "common/qwk_net_status.h"
#include "converter/conversion_fixture.h"
#include "converter/qwk_maker.h"

namespace velk::test_support {
namespace {

class NetStatusTest : public ConversionTest {};

// Which of the messages of conferences `confs` crossed, in order.
std::vector<int> Passed(const std::string& rep) {
  std::vector<int> confs;
  for (size_t at = 128; at + 128 <= rep.size();) {
    confs.push_back(static_cast<uint8_t>(rep[at + 123]) | static_cast<uint8_t>(rep[at + 124]) << 8);
    at += 128 * static_cast<size_t>(ParseField(rep.substr(at + 116, 6)));
  }
  return confs;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST_F(NetStatusTest, Sources) {
  struct Case {
    const char* name;
    std::vector<ConfLine> map;  // node numbers are host + 100
    std::vector<int> confs;     // host conferences of the messages
    std::optional<std::string> netflags;
    std::string trailer;
    std::vector<int> passed;  // node conferences written
    size_t refused;           // lines "... does not have net status ..."
    bool verified = true;     // "Packet net status verified" shown
  };
  std::string twoBlocks(256, '\0');
  twoBlocks[1] = 1;    // E + 2: flag 130
  twoBlocks[129] = 1;  // E + 130: flag 2
  std::vector<Case> cases = {
      {"flag at the map position, not the conference number",
       {{101, 1}, {103, 3}, {107, 7}},
       {1, 3, 7},
       Bytes({1, 0, 'Y', 0, 0, 0, 0, 0}),
       "",
       {101, 107},
       1},
      {"any nonzero byte sets its flag",
       {{101, 1}, {102, 2}, {103, 3}},
       {1, 2, 3},
       Bytes({1, 255, 'Y'}),
       "",
       {101, 102, 103},
       0},
      {"NETFLAGS.DAT counts, not the trailer",
       {{101, 1}, {102, 2}},
       {1, 2},
       Bytes({0, 1}),
       std::string(128, '\1'),
       {102},
       1},
      {"empty NETFLAGS.DAT: no flag, no line", {{101, 1}}, {1}, std::string(), "", {}, 1, false},
      {"unpaired conference asks flag n + 1, set", {{101, 1}}, {1, 9}, Bytes({1, 1}), "", {101}, 0},
      {"unpaired conference asks flag n + 1, not set",
       {{101, 1}},
       {1, 9},
       Bytes({1, 0}),
       "",
       {101},
       1},
      {"128 trailer bytes, in file order",
       {{101, 1}, {102, 2}},
       {1, 2},
       std::nullopt,
       Bytes({0, 1}) + std::string(126, '\0'),
       {102},
       1},
      {"trailer shorter than a block",
       {{101, 1}, {102, 2}},
       {1, 2},
       std::nullopt,
       Bytes({1}),
       {101},
       1},
      {"more than 128 trailer bytes: the far block first",
       {{101, 1}, {102, 2}},
       {1, 2},
       std::nullopt,
       twoBlocks,
       {102},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disk_ = MemoryDisk("/work");
    disk_.AddDir("/node");
    archives_.clear();
    Config(c.map);
    std::vector<QwkMessage> msgs;
    for (int conf : c.confs) msgs.push_back({.conference = conf, .text = "t", .tag = '*'});
    Members packet{{"MESSAGES.DAT", MessagesDat(msgs, c.trailer)}};
    if (c.netflags) packet["NETFLAGS.DAT"] = *c.netflags;
    Packet('I', packet);
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0) << Screen();
    EXPECT_EQ(Passed(RepMsg('I')), c.passed);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1] == "     Packet net status verified", c.verified);
    size_t refusals = 0;
    for (const std::string& l : log) {
      if (l.find("does not have net status from host") != std::string::npos) ++refusals;
    }
    EXPECT_EQ(refusals, c.refused);
  }
}

TEST_F(NetStatusTest, RefusalLineForEachMessage) {
  Config({{101, 1}, {102, 2}});
  std::vector<QwkMessage> msgs;
  for (int conf : {2, 2, 1}) msgs.push_back({.conference = conf, .text = "t"});
  Packet('I', {{"MESSAGES.DAT", MessagesDat(msgs)}, {"NETFLAGS.DAT", Bytes({1, 0})}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(Log(),
            (std::vector<std::string>{
                "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
                "     Packet net status verified", "     Conf 2 does not have net status from host",
                "     Conf 2 does not have net status from host",
                "       QWK Conf    2 --> REP Conf  102   Messages: 0 ",
                "       QWK Conf    1 --> REP Conf  101   Messages: 1 ", "     Total messages: 1",
                "     Conf 2: 2 messages not sent: no net status from host",
                "     Exiting with DOS Errorlevel 0"}));
}

TEST_F(NetStatusTest, LargeNetflagsAreReadWhole) {
  // A hub's NETFLAGS.DAT with a byte per possible conference, and a map
  // whose entries reach past the first piece and past 32,767.
  for (size_t position : {2048u, 2049u, 33000u}) {
    SCOPED_TRACE(position);
    disk_ = MemoryDisk("/work");
    disk_.AddDir("/node");
    archives_.clear();
    std::vector<ConfLine> map;
    for (size_t i = 1; i < position; ++i) map.push_back({1, 20000});
    map.push_back({101, 1});
    Config(map);
    std::string flags(40000, '\0');
    flags[position - 1] = 1;
    Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 1, .tag = '*'}})},
                 {"NETFLAGS.DAT", flags}});
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(Passed(RepMsg('I')), std::vector<int>{101});
  }
}

TEST_F(NetStatusTest, MessageFileShorterThanItsDataEnd) {
  Config({{101, 1}});
  // Claims three blocks and has one: E lies past the end of the file.
  Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 1, .text = "", .count = "3"}})}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "     Packet net status verified");
  EXPECT_EQ(log[2], "     Conf 1 does not have net status from host");
}

TEST_F(NetStatusTest, NoNetStatusEndsWithErrorlevel2) {
  // With a CONTROL.DAT, and without one: then the control files of the
  // host account are probably off, and the run says so and how to fix it.
  for (bool control : {true, false}) {
    SCOPED_TRACE(control ? "with CONTROL.DAT" : "without CONTROL.DAT");
    Fresh();
    Config({{101, 1}});
    Members packet{{"MESSAGES.DAT", MessagesDat({{.conference = 1}})}};
    if (control) packet["CONTROL.DAT"] = "Board\r\n";
    Packet('I', packet);
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 2);
    std::vector<std::string> expected = {
        "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP", "     ERROR!",
        "        Host packet does not appear to have net status.", "        Execution terminated."};
    if (!control) {
      expected.push_back("        Host account probably has its control files turned off:");
      expected.push_back("        turn them on in the account's QWK settings, or ask the host,");
      expected.push_back("        or put 0 CONTROL ON into HOSTPKT.CTL; the next outbound");
      expected.push_back("        run sends it.");
    }
    expected.push_back("     Exiting with DOS Errorlevel 2");
    EXPECT_EQ(Log(), expected);
  }
  // Nothing was written for the REP packet; the work directories stay for
  // the next run to empty.
  EXPECT_FALSE(disk_.HasFile("/work/VELKREP/NODEPKT.MSG"));
  EXPECT_TRUE(disk_.HasFile("/work/VELKQWK/MESSAGES.DAT"));
  EXPECT_EQ(runner_.Calls().size(), 2u);
}

TEST_F(NetStatusTest, OutboundNeedsNone) {
  Config({{101, 1}});
  Packet('O', {{"MESSAGES.DAT", MessagesDat({{.conference = 101, .tag = '*'}})}});
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  EXPECT_EQ(Passed(RepMsg('O')), std::vector<int>{1});
}

}  // namespace
}  // namespace velk::test_support
