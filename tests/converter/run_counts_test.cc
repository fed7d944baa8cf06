// The counts velk leaves for velk-node: what each entry says, and that a
// REP packet's count covers what it held before the run.
#include "common/run_counts.h"

#include <gtest/gtest.h>

#include "common/fingerprint.h"
#include "converter/conversion_fixture.h"
#include "converter/qwk_maker.h"

namespace velk::converter {
namespace {

TEST(RunCounts, TextRoundTripAndDamageLosesOnlyTheDamagedLine) {
  common::RunCounts counts;
  counts.entries.push_back({'Q', {1, 2, 3, 4}, 5, std::string(32, 'c'), "/host/A B.QWK"});
  counts.entries.push_back({'R', {6, 7, 8, 9}, 10, "", "/node/B.REP"});
  const std::string text = common::RunCountsText(counts);
  common::RunCounts back = common::ParseRunCounts(text);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].path, "/host/A B.QWK");
  EXPECT_EQ(back.entries[0].fingerprint, std::string(32, 'c'));
  EXPECT_EQ(back.entries[1].messages, 10);
  EXPECT_TRUE(common::CountOf(back, 'R', {6, 7, 8, 9}));
  EXPECT_FALSE(common::CountOf(back, 'Q', {6, 7, 8, 9}));
  EXPECT_FALSE(common::CountOf(back, 'R', {6, 7, 8, 10}));
  for (const std::string& damaged : {
           std::string("Q 1 2 3 4 5 nothex /host/A.QWK\n"),
           std::string("R 6 7 8 9 -1 /node/B.REP\n"),
           std::string("R 6 7 8 9 10\n"),
           std::string("X 6 7 8 9 10 /node/B.REP\n"),
       }) {
    SCOPED_TRACE(damaged);
    EXPECT_EQ(common::ParseRunCounts(text + damaged).entries.size(), 2u);
  }
  EXPECT_TRUE(common::ParseRunCounts(text.substr(text.find('\n') + 1)).entries.empty())
      << "no header";
  EXPECT_EQ(common::ParseRunCounts(text.substr(0, text.size() - 1)).entries.size(), 1u)
      << "cut short";
}

}  // namespace
}  // namespace velk::converter

namespace velk::test_support {
namespace {

const std::string kAll1(64, '\x01');

class CountsRunTest : public ConversionTest {
 protected:
  const common::PacketCount* Entry(char kind, const std::string& path) {
    counts_ = common::LoadRunCounts(disk_);
    std::optional<platform::FileIdentity> id = disk_.Identity(path);
    return id ? common::CountOf(counts_, kind, *id) : nullptr;
  }
  common::RunCounts counts_;
};

// A message file's count leaves out votes but takes messages held back;
// the REP packet's adds what it held, as long as it is the packet the
// last count named.
TEST_F(CountsRunTest, QwkAndPendingRepCounts) {
  Config({{5, 7}});
  const std::string messages = MessagesDat({{.conference = 7, .text = "one"},
                                            {.status = 'V', .conference = 7},
                                            {.conference = 9, .text = "no line"},
                                            {.conference = 7, .text = "two"}});
  Packet('I', {{"MESSAGES.DAT", messages}, {"NETFLAGS.DAT", kAll1}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  const common::PacketCount* qwk = Entry('Q', "/host/HOSTPKT.QWK");
  ASSERT_TRUE(qwk) << disk_.Contents("/work/VELKCNT.DAT");
  EXPECT_EQ(qwk->messages, 3);
  common::Fingerprint fp;
  fp.Update(messages.data(), messages.size());
  EXPECT_EQ("XXH128 " + qwk->fingerprint, fp.Text());
  const common::PacketCount* rep = Entry('R', "/node/NODEPKT.REP");
  ASSERT_TRUE(rep);
  EXPECT_EQ(rep->messages, 2);

  // Into the pending REP packet: its count takes both runs'.
  Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7, .text = "three"}})},
               {"NETFLAGS.DAT", kAll1}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  ASSERT_TRUE(Entry('Q', "/host/HOSTPKT.QWK"));
  EXPECT_EQ(Entry('Q', "/host/HOSTPKT.QWK")->messages, 1);
  ASSERT_TRUE(Entry('R', "/node/NODEPKT.REP"));
  EXPECT_EQ(Entry('R', "/node/NODEPKT.REP")->messages, 3);

  // A REP packet changed since its count: what it holds is not known, so
  // no count is left for it.
  disk_.AddFile("/node/NODEPKT.REP", disk_.Contents("/node/NODEPKT.REP"));
  Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7, .text = "four"}})},
               {"NETFLAGS.DAT", kAll1}});
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_TRUE(Entry('Q', "/host/HOSTPKT.QWK"));
  EXPECT_FALSE(Entry('R', "/node/NODEPKT.REP"));
  for (const common::PacketCount& c : counts_.entries) EXPECT_NE(c.kind, 'R') << c.path;

  // A pack that fails leaves the counts as they were.
  const std::string before = disk_.Contents("/work/VELKCNT.DAT");
  failPack_ = true;
  Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7, .text = "five"}})},
               {"NETFLAGS.DAT", kAll1}});
  EXPECT_NE(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(disk_.Contents("/work/VELKCNT.DAT"), before);
}

}  // namespace
}  // namespace velk::test_support
