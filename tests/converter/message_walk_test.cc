// The message walk on its own: two files, the conference lines, the
// observer's reports and the result, without a run around it.
#include "converter/message_walk.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "archiver/extract.h"
#include "common/qwk_messages.h"
#include "converter/qwk_maker.h"
#include "converter/range_writer.h"
#include "platform/real_disk.h"
#include "support/deferred_writer.h"
#include "support/file_text.h"
#include "support/memory_disk.h"
#include "support/recording_file.h"
#include "support/temp_dir.h"
#include "support/walk_model.h"

namespace velk::test_support {
namespace {

using converter::ConferenceTally;
using converter::WalkEnd;
using converter::WalkResult;
using converter::WalkRules;

common::ConferenceMap Map(std::initializer_list<std::pair<int, int>> hostToNode) {
  common::ConferenceMap map;
  for (auto [host, node] : hostToNode) {
    common::ConferenceEntry e;
    e.HostConference = static_cast<int16_t>(host);
    e.NodeConference = static_cast<int16_t>(node);
    e.PrivateRule = "Y";
    map.entries.push_back(e);
  }
  return map;
}

// Inbound rules over the conference lines of `hostToNode`, with the net
// status of line k (and of an unlisted conference, last) in byte k-1 of
// `flags`.
struct Inbound {
  Inbound(std::initializer_list<std::pair<int, int>> hostToNode, const std::string& flags)
      : map(Map(hostToNode)) {
    auto n = static_cast<int64_t>(flags.size());
    net.Reset(n, n);
    net.SetFlags(flags);
    rules.version = "2.10";
    rules.conferences = &map;
    rules.netStatus = &net;
  }
  Inbound(const Inbound&) = delete;
  Inbound& operator=(const Inbound&) = delete;
  common::ConferenceMap map;
  common::NetStatusTable net;
  WalkRules rules;
};

struct Walked {
  WalkResult result;
  std::string rep;
};

// The walk's result, its REP bytes behind `repEnd` and its reports are those
// of the plain-rules model over the same message file.
void ExpectThePlainRules(const std::string& messages, int64_t end, int64_t repEnd,
                         const WalkRules& rules, const WalkResult& r, std::string_view rep,
                         const ReportLog& told) {
  const ModelWalk plain = WalkByThePlainRules(messages, end, repEnd, rules);
  EXPECT_EQ(r.end, plain.result.end);
  EXPECT_EQ(r.total, plain.result.total);
  EXPECT_EQ(r.repEnd, plain.result.repEnd);
  EXPECT_EQ(r.damagedBlock, plain.result.damagedBlock);
  EXPECT_TRUE(rep.substr(static_cast<size_t>(repEnd)) == plain.rep) << "REP bytes";
  EXPECT_TRUE(told.reports == plain.reports) << "reports";
}

Walked Walk(const std::string& messages, const WalkRules& rules, ReportLog& recorder) {
  MemoryDisk disk;
  disk.AddFile("/work/MESSAGES.DAT", messages);
  disk.AddFile("/work/OUT.MSG", std::string(128, 'R'));
  auto in = disk.Open("MESSAGES.DAT", platform::OpenMode::kRead);
  auto out = disk.Open("OUT.MSG", platform::OpenMode::kReadWrite);
  int64_t end = common::FindMessageDataEnd(*in);
  Walked w;
  converter::RangeWriter writer(*out);
  w.result = converter::WalkMessages(*in, end, writer, 128, rules, recorder);
  EXPECT_TRUE(out->Close());
  w.rep = disk.Contents("/work/OUT.MSG");
  ExpectThePlainRules(messages, end, 128, rules, w.result, w.rep, recorder);
  return w;
}

TEST(MessageWalk, ReportsConferenceRunsRefusalsAndTotals) {
  // Line 2 has no net status, nor has an unlisted conference.
  Inbound inbound({{1, 101}, {2, 102}, {3, 103}}, std::string("\x01\x00\x01\x00", 4));
  const WalkRules& rules = inbound.rules;
  std::vector<QwkMessage> in;
  for (int conference : {1, 1, 2, 3, 9, 3, 1}) {
    QwkMessage m;
    m.conference = conference;
    m.text = "Hello";
    in.push_back(m);
  }
  ReportLog recorder;
  Walked w = Walk(MessagesDat(in), rules, recorder);
  EXPECT_EQ(w.result.end, WalkEnd::kDone);
  EXPECT_EQ(recorder.Lines(),
            (std::vector<std::string>{"enter 1", "enter 2, left 1 as 101: 2", "no net status 2",
                                      "enter 3, left 2 as 102: 0", "enter 9, left 3 as 103: 1",
                                      "no net status 9", "enter 3, left 9 as -1: 0",
                                      "enter 1, left 3 as 103: 1"}));
  ASSERT_TRUE(w.result.last.has_value());
  EXPECT_EQ(TallyText(*w.result.last), "1 as 101: 1");
  EXPECT_EQ(w.result.total, 5);
  EXPECT_EQ(w.result.repEnd, static_cast<int64_t>(w.rep.size()));
  EXPECT_EQ(w.rep.size(), 128u + 5 * 256);
  EXPECT_EQ(w.rep.substr(0, 128), std::string(128, 'R'));  // the file's start is left alone
}

TEST(MessageWalk, DamagedCountStopsTheWalkBehindTheMessagesBefore) {
  common::ConferenceMap map = Map({{1, 101}});
  WalkRules rules;
  rules.inbound = false;  // outbound: no net status needed
  rules.conferences = &map;
  QwkMessage good;
  good.conference = 101;
  good.text = "Hi";
  QwkMessage bad = good;
  bad.number = "77";
  bad.count = "0";
  // The good message behind puts the data end past the damaged one.
  ReportLog recorder;
  Walked w = Walk(MessagesDat({good, bad, good}), rules, recorder);
  EXPECT_EQ(w.result.end, WalkEnd::kDamaged);
  EXPECT_EQ(w.result.damagedNumber, 77);
  EXPECT_EQ(w.result.damagedBlock, 4);
  EXPECT_EQ(w.result.damagedCount, 0);
  EXPECT_EQ(w.result.total, 1);
  EXPECT_EQ(w.rep.size(), 128u + 256);  // the message before went out
  ASSERT_TRUE(w.result.last.has_value());
  EXPECT_EQ(TallyText(*w.result.last), "101 as 1: 1");
}

// A file that ends inside the last message's last block reads as if blanks
// filled that block: the message crosses whole, as from the padded file,
// whether the data end lies past the file end or (a text block that looks
// like a header ending the data) before that last block.
TEST(MessageWalk, AMessageEndingInAPartialLastBlockCrossesWhole) {
  common::ConferenceMap map = Map({{1, 101}});
  WalkRules rules;
  rules.inbound = false;  // outbound: no net status needed
  rules.conferences = &map;
  QwkMessage lookalike{.conference = 101, .count = "1"};
  struct Case {
    const char* name;
    std::string text;  // two blocks and a half
  };
  for (const Case& c : {
           Case{"data end past the file end", std::string(128 + 50, 'x')},
           Case{"data end before the last block", QwkHeader(lookalike) + std::string(50, 'x')},
       }) {
    SCOPED_TRACE(c.name);
    QwkMessage m{.conference = 101, .text = c.text};
    const std::string padded = MessagesDat({m});
    ASSERT_EQ(padded.size(), 4u * 128);
    ReportLog wholeLog;
    const Walked whole = Walk(padded, rules, wholeLog);
    ASSERT_EQ(whole.result.end, WalkEnd::kDone);
    ASSERT_EQ(whole.result.total, 1);
    ReportLog cutLog;
    const Walked cut = Walk(padded.substr(0, 3 * 128 + 50), rules, cutLog);
    EXPECT_EQ(cut.result.end, WalkEnd::kDone);
    EXPECT_EQ(cut.result.total, 1);
    EXPECT_TRUE(cut.rep == whole.rep) << "REP bytes";
  }
}

// Trailing blanks are taken off the text wherever they start in a block
// and whatever mix of spaces and NUL bytes they are; the closing lines then
// go in place or behind, with a fill of spaces only. A tagged message gets
// only a line end, so a NUL right behind its text shows too.
TEST(MessageWalk, TrailingBlanksOfAnyMixEndWhereTheTextEnds) {
  Inbound inbound({{1, 101}}, "\x01\x01");
  const WalkRules& rules = inbound.rules;
  std::vector<QwkMessage> in;
  std::string expected;
  std::string names;  // the case of each message, for a failure
  for (size_t kept : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 60, 100, 126, 127, 128, 129, 200}) {
    for (size_t blanks : {0, 1, 5, 15, 16, 17, 40, 127, 128, 300}) {
      // No NUL, then one NUL at each place of the blanks, then all NUL.
      for (size_t nul = 0; nul <= blanks + 1; nul += (blanks > 40 ? 7 : 1)) {
        bool tagged = (kept + blanks + nul) % 2 == 0;
        QwkMessage m;
        m.conference = 1;
        if (tagged) m.tag = '*';
        m.text.assign(kept, 'k');
        m.text.back() = 'z';
        std::string tail(blanks, ' ');
        if (nul == blanks + 1) {
          tail.assign(blanks, '\0');
        } else if (nul > 0) {
          tail[nul - 1] = '\0';
        }
        m.text += tail;
        in.push_back(m);
        RepExpect e;
        e.header = QwkHeader(m);
        e.target = 101;
        e.body = m.text.substr(0, kept) + kCr + (tagged ? "" : Tail(false, ""));
        std::string blocks = RepBlocks(e);
        expected += blocks;
        std::string name = "kept " + std::to_string(kept) + ", blanks " + std::to_string(blanks) +
                           ", NUL " + std::to_string(nul) + (tagged ? ", tagged" : "");
        for (size_t at = 0; at < blocks.size(); at += 128) names += name + "\n";
      }
    }
  }
  ReportLog recorder;
  Walked w = Walk(MessagesDat(in), rules, recorder);
  EXPECT_EQ(w.result.end, WalkEnd::kDone);
  ASSERT_EQ(w.rep.size(), 128 + expected.size());
  std::istringstream caseNames(names);
  for (size_t at = 0; at < expected.size(); at += 128) {
    std::string name;
    std::getline(caseNames, name);
    ASSERT_EQ(w.rep.substr(128 + at, 128), expected.substr(at, 128)) << name;
  }
}

// Enough messages for several writes, each message in a conference of its
// own and its closing lines in a block of their own: a write that fails,
// the first or one in the background, ends the walk; what went out before
// it is the start of what a whole walk writes, and what the observer is
// told is what the plain rules tell of the messages up to the failed write,
// no more, as when each write was made before the walk went on.
TEST(MessageWalk, AFailedWriteEndsTheWalkWithWhatWentOutBeforeIt) {
  Inbound inbound({{1, 101}, {2, 102}}, "\x01\x01\x01");
  const WalkRules& rules = inbound.rules;
  std::vector<QwkMessage> in;
  for (int i = 0; i < 3000; ++i) {
    QwkMessage m;
    m.conference = 1 + i % 2;
    m.text.assign(128, static_cast<char>('a' + i % 26));
    in.push_back(m);
  }
  const size_t kOut = 3 * 128;  // header, text, closing block
  const std::string messages = MessagesDat(in);
  // What the plain rules give for the whole packet.
  std::string model;
  for (const QwkMessage& m : in) {
    RepExpect e;
    e.header = QwkHeader(m);
    e.target = 100 + m.conference;
    e.body = m.text + kCr + Tail(false, "");
    model += RepBlocks(e);
  }
  auto walk = [&](RecordingFile& rep, ReportLog& recorder) {
    MemoryDisk disk;
    disk.AddFile("/work/MESSAGES.DAT", messages);
    auto file = disk.Open("MESSAGES.DAT", platform::OpenMode::kRead);
    converter::RangeWriter writer(rep);
    return converter::WalkMessages(*file, common::FindMessageDataEnd(*file), writer, 0, rules,
                                   recorder);
  };
  MemoryDisk disk;
  disk.AddFile("/work/MESSAGES.DAT", messages);
  const ModelWalk plain = WalkByThePlainRules(
      messages, common::FindMessageDataEnd(*disk.Open("MESSAGES.DAT", platform::OpenMode::kRead)),
      0, rules);
  ASSERT_TRUE(plain.rep == model);
  RecordingFile whole;
  ReportLog told;
  ASSERT_EQ(walk(whole, told).end, WalkEnd::kDone);
  ASSERT_EQ(whole.bytes, model);
  ASSERT_EQ(told.reports.size(), 3000u);
  ASSERT_TRUE(told.reports == plain.reports);
  ASSERT_GE(whole.sizes.size(), 5u);  // several writes
  for (int failAt : {1, 2, 4}) {
    SCOPED_TRACE(failAt);
    RecordingFile rep(failAt);
    ReportLog recorder;
    WalkResult r = walk(rep, recorder);
    EXPECT_EQ(r.end, WalkEnd::kWriteFailed);
    EXPECT_EQ(rep.threads.size(), static_cast<size_t>(failAt));  // none after the failed one
    ASSERT_LT(rep.bytes.size(), whole.bytes.size());
    EXPECT_EQ(rep.bytes, model.substr(0, rep.bytes.size()));
    size_t upToFailed = 0;
    for (int i = 0; i < failAt; ++i) upToFailed += whole.sizes[i] / kOut;
    // And the entry into the conference of the message that found the
    // failed write's ranges full.
    ASSERT_EQ(recorder.reports.size(), upToFailed + 1);
    EXPECT_TRUE(
        std::equal(recorder.reports.begin(), recorder.reports.end(), plain.reports.begin()));
  }
}

// What the plain rules make of a message of conference 1 or 2 (renumbered
// to 101 or 102) whose text has no line end of its own, conference 2 having
// the tagline "Tag of two".
std::string TaggedInTwo(const QwkMessage& m) {
  RepExpect e;
  e.header = QwkHeader(m);
  e.target = 100 + m.conference;
  std::string tagline = m.conference == 2 ? "Tag of two" : "";
  if (!tagline.empty()) e.tag = '*';
  e.body = m.text + kCr + Tail(false, tagline);
  return RepBlocks(e);
}

// With a writer that writes each batch only when the walk waits for it,
// every piece and arena the walk reuses has been waited for: the output is
// still that of the plain rules. Texts that fill their blocks make their
// closings in the arenas, and the packet spans many pieces.
TEST(MessageWalk, EveryReusedPieceAndArenaIsWaitedFor) {
  Inbound inbound({{1, 101}, {2, 102}}, "\x01\x01\x01");
  inbound.map.entries[2].HostConfTagline = "Tag of two";
  const WalkRules& rules = inbound.rules;
  std::vector<QwkMessage> in;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    QwkMessage m;
    m.conference = 1 + (i / 7) % 2;
    // Whole blocks of text (closings in the arena), or room for them.
    m.text.assign(i % 3 == 0 ? 300 : 256, static_cast<char>('a' + i % 26));
    in.push_back(m);
    expected += TaggedInTwo(m);
  }
  const std::string messages = MessagesDat(in);
  ASSERT_GT(messages.size(), size_t{4} << 20);  // several pieces
  MemoryDisk disk;
  disk.AddFile("/work/MESSAGES.DAT", messages);
  auto file = disk.Open("MESSAGES.DAT", platform::OpenMode::kRead);
  RecordingFile rep;
  DeferredWriter writer(rep);
  ReportLog recorder;
  WalkResult r =
      converter::WalkMessages(*file, common::FindMessageDataEnd(*file), writer, 0, rules, recorder);
  EXPECT_EQ(r.end, WalkEnd::kDone);
  EXPECT_GT(writer.Submitted(), 20);  // many batches, so pieces and arenas were reused
  ExpectThePlainRules(messages, common::FindMessageDataEnd(*file), 0, rules, r, rep.bytes,
                      recorder);
  ASSERT_EQ(rep.bytes.size(), expected.size());
  for (size_t at = 0; at < expected.size(); at += 128) {
    ASSERT_EQ(rep.bytes.substr(at, 128), expected.substr(at, 128)) << "REP block " << 1 + at / 128;
  }
}

// Several read pieces in a row that give nothing to write (a conference
// without net status) between runs that do: each piece is read while the
// write from the one before may still go on, and no byte of it is changed.
TEST(MessageWalk, PiecesThatWriteNothingLeaveTheWriteBeforeThemWhole) {
  Inbound inbound({{1, 101}, {2, 102}}, std::string("\x01\x00\x01", 3));
  const WalkRules& rules = inbound.rules;
  std::vector<QwkMessage> in;
  std::string expected;
  // 1.5 MiB that cross, 4 MiB that do not, 1.5 MiB that cross.
  for (auto [conference, bytes] : {std::pair{1, 3 << 19}, {2, 4 << 20}, {1, 3 << 19}}) {
    for (int total = 0; total < bytes; total += 2048) {
      QwkMessage m;
      m.conference = conference;
      m.text.assign(2000, static_cast<char>('a' + (total / 2048) % 26));
      in.push_back(m);
      if (conference != 1) continue;
      RepExpect e;
      e.header = QwkHeader(m);
      e.target = 101;
      e.body = m.text + kCr + Tail(false, "");
      expected += RepBlocks(e);
    }
  }
  ReportLog recorder;
  Walked w = Walk(MessagesDat(in), rules, recorder);
  EXPECT_EQ(w.result.end, WalkEnd::kDone);
  ASSERT_EQ(w.rep.size(), 128 + expected.size());
  for (size_t at = 0; at < expected.size(); at += 128) {
    ASSERT_EQ(w.rep.substr(128 + at, 128), expected.substr(at, 128))
        << "REP block " << 2 + at / 128;
  }
}

// The messages of a REP message file behind block 1, each as its blocks.
std::vector<std::string> RepMessages(const std::string& rep) {
  std::vector<std::string> out;
  for (size_t at = 128; at + 128 <= rep.size();) {
    common::MessageHeader h;
    std::copy(rep.begin() + static_cast<std::ptrdiff_t>(at),
              rep.begin() + static_cast<std::ptrdiff_t>(at + 128), h.bytes.begin());
    size_t blocks = static_cast<size_t>(std::max<int64_t>(1, h.BlockCountField()));
    out.push_back(rep.substr(at, blocks * 128));
    at += blocks * 128;
  }
  return out;
}

// The closing lines velk writes behind a UTF-8 text: as Tail, with LF line
// ends and the mark 254 as U+25A0.
std::string Utf8Tail(bool existingTear, const std::string& tagline) {
  const std::string mark = " \xE2\x96\xA0 ";
  std::string t = existingTear ? mark + "VELK 2.10" : "--- VELK 2.10";
  if (!tagline.empty()) t += (existingTear ? "" : "\n") + mark + tagline;
  return t + "\n";
}

// A real hub's packet with a UTF-8 message (LF line ends, a tear line and
// tagline of the hub's own, tagged), a poll and a vote. Named UTF-8 by its
// header's offset, the message ends with its own last LF and holds no byte
// 227; named nothing, it gets the stray 227 of a code page 437 text.
// The other messages come out the same either way, and the poll and the
// vote are held back as votes.
TEST(MessageWalk, AUtf8MessageOfARealHubIsClosedWithLf) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(
      archiver::ExtractArchive(VELK_TEST_DATA "/real/SYNCHUB-HEADERS.QWK", dir.path(), &err))
      << err;
  const std::string messages = ReadFileText(dir.path() + "/MESSAGES.DAT");
  ASSERT_EQ(messages.size(), 1152u);
  Inbound inbound({{2001, 1}, {2002, 2}, {2003, 3}}, "\x01\x01\x01\x01");
  inbound.rules.sysopName = "NODE SYSOP";
  ReportLog plainLog;
  Walked plain = Walk(messages, inbound.rules, plainLog);
  const int64_t utf8[] = {0x380};
  inbound.rules.utf8Messages = utf8;
  ReportLog utf8Log;
  Walked walked = Walk(messages, inbound.rules, utf8Log);
  ASSERT_EQ(walked.result.end, WalkEnd::kDone);
  EXPECT_EQ(walked.result.total, 3);
  EXPECT_EQ(utf8Log.reports, plainLog.reports);
  // The poll and the vote, in the first conference.
  ASSERT_EQ(utf8Log.reports.size(), 3u);
  ASSERT_TRUE(utf8Log.reports[1].left.has_value());
  EXPECT_EQ(utf8Log.reports[1].left->HeldBack(converter::Fate::kVote), 2);

  const std::vector<std::string> got = RepMessages(walked.rep);
  const std::vector<std::string> before = RepMessages(plain.rep);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(got[0], before[0]);
  EXPECT_EQ(got[1], before[1]);
  // Its own text up to its last LF, nothing behind: it is tagged.
  const std::string source = messages.substr(0x400, 128);
  const std::string text = source.substr(0, source.find_last_of('\n') + 1);
  ASSERT_NE(text.find("\n---\n"), std::string::npos);
  RepExpect e;
  e.header = messages.substr(0x380, 128);
  e.target = 3;
  e.from = "NODE SYSOP";
  e.body = text;
  EXPECT_EQ(got[2], RepBlocks(e));
  EXPECT_EQ(got[2].find('\xE3', 128), std::string::npos);
  EXPECT_EQ(before[2].substr(128, text.size() + 1), text + kCr);
}

// Messages named UTF-8 among others, across many pieces: each gets LF and the
// UTF-8 closing lines (after a tear line of its own or not, tagged or not),
// every other message the code page 437 ones. Offsets named that are no
// message's header, or that of a message held back, change nothing.
TEST(MessageWalk, MessagesNamedUtf8GetLfClosingsAndTheRestDoNot) {
  Inbound inbound({{1, 101}, {2, 102}}, std::string("\x01\x01\x00", 3));
  inbound.map.entries[2].HostConfTagline = "Caf\x82";
  std::vector<QwkMessage> in;
  std::vector<int64_t> utf8;
  std::string expected;
  int64_t at = 128;
  for (int i = 0; i < 12000; ++i) {
    QwkMessage m;
    m.conference = i % 11 == 5 ? 9 : 1 + (i / 5) % 2;  // conference 9 is held back
    const bool named = i % 3 != 0;
    const bool tear = i % 4 == 1;
    m.text.assign(100 + static_cast<size_t>(i * 37 % 400), static_cast<char>('a' + i % 26));
    if (tear) m.text += named ? "\n---\n" : "\xE3---\xE3";
    if (i % 7 == 3) m.text += named ? "\n" : "\xE3";  // a text ending in its line end
    if (i % 13 == 0) m.tag = '*';
    in.push_back(m);
    const int64_t size = static_cast<int64_t>(QwkBlocks(m).size());
    if (named) utf8.push_back(at);
    if (i % 5 == 0) utf8.push_back(at + 128);  // a text block, no header
    at += size;
    if (m.conference == 9) continue;
    const std::string tagline = m.conference == 2 ? "Caf\x82" : "";
    const char lineEnd = named ? '\n' : kCr;
    RepExpect e;
    e.header = QwkHeader(m);
    e.target = 100 + m.conference;
    e.body = m.text;
    if (e.body.back() != lineEnd) e.body += lineEnd;
    if (m.tag != '*') {
      e.body += named ? Utf8Tail(tear, tagline == "" ? "" : "Caf\xC3\xA9") : Tail(tear, tagline);
      if (!tagline.empty()) e.tag = '*';
    }
    expected += RepBlocks(e);
  }
  std::sort(utf8.begin(), utf8.end());
  inbound.rules.utf8Messages = utf8;
  ReportLog recorder;
  Walked w = Walk(MessagesDat(in), inbound.rules, recorder);
  EXPECT_EQ(w.result.end, WalkEnd::kDone);
  ASSERT_EQ(w.rep.size(), 128 + expected.size());
  for (size_t b = 0; b < expected.size(); b += 128) {
    ASSERT_EQ(w.rep.substr(128 + b, 128), expected.substr(b, 128)) << "REP block " << 2 + b / 128;
  }
}

// On the real disk: a message file of several read pieces, a message longer
// than a piece and more messages than one vectored write takes, and bytes
// behind the last message that end inside a block; every byte as the plain
// rules give it, and the fingerprint taken on the way that of the whole file.
TEST(MessageWalk, LargeFileOnTheRealDiskComesOutByThePlainRules) {
  Inbound inbound({{1, 101}, {2, 102}}, "\x01\x01\x01");
  inbound.map.entries[2].HostConfTagline = "Tag of two";
  const WalkRules& rules = inbound.rules;

  std::mt19937 random(7);
  std::vector<QwkMessage> in;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    QwkMessage m;
    m.conference = 1 + (i / 40) % 2;
    size_t length = i == 1500 ? 1'300'000 : 1 + random() % 2500;
    m.text.assign(length, static_cast<char>('a' + i % 26));
    for (size_t at = 60; at < length; at += 61) m.text[at] = kCr;
    m.text.back() = 'z';
    in.push_back(m);
    expected += TaggedInTwo(m);
  }
  TempDir dir;
  const std::string file = MessagesDat(in) + std::string(3333, '\0');
  WriteFileText(dir.path() + "/MESSAGES.DAT", file);
  WriteFileText(dir.path() + "/OUT.MSG", std::string(128, 'R'));
  platform::RealDisk disk(dir.path());
  auto messages = disk.Open("MESSAGES.DAT", platform::OpenMode::kRead);
  auto rep = disk.Open("OUT.MSG", platform::OpenMode::kReadWrite);
  ReportLog recorder;
  common::Fingerprint whole;
  converter::RangeWriter writer(*rep);
  WalkResult r = converter::WalkMessages(*messages, common::FindMessageDataEnd(*messages), writer,
                                         128, rules, recorder, &whole);
  ASSERT_TRUE(rep->Close());
  EXPECT_EQ(r.end, WalkEnd::kDone);
  common::Fingerprint expectedPrint;
  expectedPrint.Update(file.data(), file.size());
  EXPECT_EQ(whole.Text(), expectedPrint.Text());
  EXPECT_EQ(r.total, 3000);
  std::string got = ReadFileText(dir.path() + "/OUT.MSG");
  EXPECT_EQ(r.repEnd, static_cast<int64_t>(got.size()));
  ASSERT_EQ(got.size(), 128 + expected.size());
  // Compared block by block, so a failure names the first wrong one.
  for (size_t at = 0; at < expected.size(); at += 128) {
    ASSERT_EQ(got.substr(128 + at, 128), expected.substr(at, 128)) << "REP block " << 2 + at / 128;
  }
}

}  // namespace
}  // namespace velk::test_support
