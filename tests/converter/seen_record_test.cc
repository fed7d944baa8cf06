// The seen-packet record: its text and what damages it, and whole runs on
// MemoryDisk that convert one packet twice, after the REP packet went, and
// after it was changed behind velk's back.
#include "common/seen_record.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>

#include "common/fingerprint.h"
#include "converter/conversion_fixture.h"
#include "converter/leftovers.h"
#include "converter/qwk_maker.h"
#include "converter/rep_guard.h"

namespace velk::converter {
namespace {

const std::string kFpA = "XXH128 " + std::string(32, 'a');
const std::string kFpB = "XXH128 " + std::string(32, 'b');
const platform::FileIdentity kId{.device = 8, .inode = 42, .size = 1000, .modifiedNanoseconds = -5};

// Whether the REP packet `path`, as `current`, holds the message file of
// fingerprint `fp`.
bool Holds(const common::SeenRecord& record, std::string_view path,
           const std::optional<platform::FileIdentity>& current, const std::string& fp) {
  const common::RepRecord* rep = common::HoldingRecord(record, path, current);
  return rep != nullptr && common::AlreadyHolds(*rep, fp);
}

TEST(SeenRecord, TextRoundTripAndDamageLosesOnlyTheDamagedPart) {
  common::SeenRecord record;
  ASSERT_TRUE(common::RecordPack(&record, "/node/NODE PKT.REP", std::nullopt, kId, kFpA));
  platform::FileIdentity later = kId;
  later.size = 2000;
  ASSERT_TRUE(common::RecordPack(&record, "/node/NODE PKT.REP", kId, later, kFpB));
  ASSERT_TRUE(common::RecordPack(&record, "/host/HOSTPKT.REP", std::nullopt, kId, kFpB));
  const std::string text = common::SeenRecordText(record);
  EXPECT_EQ(text,
            "VELKSEEN 2\n"
            "REP 8 42 2000 -5 /node/NODE PKT.REP\n" +
                kFpA + "\n" + kFpB +
                "\n"
                "REP 8 42 1000 -5 /host/HOSTPKT.REP\n" +
                kFpB +
                "\n"
                "END\n");
  EXPECT_EQ(common::SeenRecordText(common::ParseSeenRecord(text)), text);

  // Damage loses the damaged part only: a bad line on its own, a bad REP
  // line with the lines that belong to it (never to the entry before).
  const std::string rep = "REP 8 42 1000 -5 /x\n";
  const std::string other = "REP 8 42 1000 -5 /y\n";
  struct Case {
    std::string in;
    std::string out;  // the record's text after reading
  };
  const std::string head = "VELKSEEN 2\n";
  const std::string none = head + "END\n";
  for (const Case& c : std::vector<Case>{
           {text.substr(0, text.size() - 1), text},  // cut short
           {text.substr(0, text.size() - 4), text},  // the end line lost
           {"\n" + head + "\n" + rep + "\n" + kFpA + "\n\nEND\n\n", head + rep + kFpA + "\nEND\n"},
           {"VELKSEEN 2\r\n" + rep.substr(0, rep.size() - 1) + "\r\n" + kFpA + "\r\nEND\r\n",
            head + rep + kFpA + "\nEND\n"},
           {rep + "END\n", head + rep + "END\n"},
           {head + kFpA + "\nEND\n", none},  // no packet before it
           {head + rep + kFpA + "\nREP 8 42 x -5 /y\n" + kFpB + "\n" + other + kFpA + "\nEND\n",
            head + rep + kFpA + "\n" + other + kFpA + "\nEND\n"},  // a damaged middle entry
           {head + rep + kFpA.substr(0, kFpA.size() - 1) + "\n" + kFpB + "\n" + kFpA + "0\nEND\n",
            head + rep + kFpB + "\nEND\n"},
           {head + rep + "XXH128 " + std::string(32, 'A') + "\nMD5 " + std::string(32, 'a') +
                "\nEND\n",
            head + rep + "END\n"},
           {head + rep + kFpA + "\n" + rep + kFpB + "\nEND\n",
            head + rep + kFpB + "\nEND\n"},  // the later entry of a path wins
           // The SHA-256 form that no release wrote is no record at all.
           {"VELKSEEN 1\n" + rep + "SHA256 " + std::string(64, 'b') + "\nEND\n", none},
           {"\r\nVELKSEEN 1\r\n" + rep + kFpA + "\nEND\n", none},
           {head + rep + "SHA256 " + std::string(64, 'b') + "\n" + kFpA + "\nEND\n",
            head + rep + kFpA + "\nEND\n"},
           {"VELKSEEN 3\nEND\n", none},
           // Pending packs, one of them known to have failed.
           {head + rep + "PENDING FAILED 1 2 3 4 " + kFpA + "\n" + other + "PENDING NONE " + kFpB +
                "\nEND\n",
            head + rep + "PENDING FAILED 1 2 3 4 " + kFpA + "\n" + other + "PENDING NONE " + kFpB +
                "\nEND\n"},
           {head + rep + "PENDING FAILED " + kFpA + "\nEND\n", head + rep + "END\n"},
           // The ends the last append made; one without members, or cut, is lost.
           {head + rep + kFpA + "\nENDS " + kFpB + " A.MSG HEADERS.DAT\nEND\n",
            head + rep + kFpA + "\nENDS " + kFpB + " A.MSG HEADERS.DAT\nEND\n"},
           {head + rep + "ENDS " + kFpB + "\nENDS " + kFpB.substr(1) + " A.MSG\nENDS " + kFpB +
                " A.MSG  B.MSG\nEND\n",
            head + rep + "END\n"},
           {"", none},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(common::SeenRecordText(common::ParseSeenRecord(c.in)), c.out);
  }
  // A pack recorded drops the ends; only the caller that checked it sets them.
  common::SeenRecord ends = record;
  common::RecordKnownEnds(&ends, "/host/HOSTPKT.REP", {kFpA, {"HOSTPKT.MSG"}});
  ASSERT_TRUE(ends.reps.back().ends.has_value());
  ASSERT_TRUE(common::RecordPack(&ends, "/host/HOSTPKT.REP", kId, later, kFpA));
  EXPECT_FALSE(ends.reps.back().ends.has_value());
  // A path that cannot stand on one line is not recorded.
  EXPECT_FALSE(common::RecordPack(&record, "/node/A\nB.REP", std::nullopt, kId, kFpA));
  EXPECT_EQ(common::SeenRecordText(record), text);
}

// A record that grew past its bound keeps its newest entries.
TEST(SeenRecord, OversizedRecordKeepsTheNewest) {
  const int kPackets = static_cast<int>(common::kLargestSeenRecord / 20);  // well over the bound
  auto print = [](int i) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", i);
    return "XXH128 " + std::string(hex);
  };
  // A pending pack survives the trim wherever its entry stands: the newest,
  // or the oldest, whose entry goes first.
  for (bool pendingOldest : {false, true}) {
    SCOPED_TRACE(pendingOldest ? "pending oldest" : "pending newest");
    common::SeenRecord record;
    auto intent = [&] { return common::RecordIntent(&record, "/host/HOSTPKT.REP", kId, kFpA); };
    if (pendingOldest) {
      ASSERT_TRUE(intent());
    }
    platform::FileIdentity id = kId;
    for (int i = 0; i < kPackets; ++i) {
      platform::FileIdentity next = id;
      ++next.size;
      ASSERT_TRUE(common::RecordPack(&record, "/node/NODEPKT.REP", id, next, print(i)));
      id = next;
    }
    if (!pendingOldest) {
      ASSERT_TRUE(intent());
    }
    const std::string text = common::SeenRecordText(record);
    EXPECT_LE(text.size(), common::kLargestSeenRecord);
    common::SeenRecord read = common::ParseSeenRecord(text);
    EXPECT_TRUE(Holds(read, "/node/NODEPKT.REP", id, print(kPackets - 1)));
    EXPECT_FALSE(Holds(read, "/node/NODEPKT.REP", id, print(0)));
    ASSERT_TRUE(common::HasPendingPack(read, "/host/HOSTPKT.REP"));
    const common::RepRecord& host = read.reps[pendingOldest ? 0 : read.reps.size() - 1];
    ASSERT_EQ(host.path, "/host/HOSTPKT.REP");
    EXPECT_EQ(host.pending->before, kId);
    EXPECT_EQ(host.pending->fingerprint, kFpA);
  }

  // A file larger than the bound (as an older velk could leave) is read
  // from its newest part: its oldest entry's pending pack is kept all the
  // same, and so are the fingerprints behind the cut of the entry it cuts.
  test_support::MemoryDisk disk("/work");
  common::SeenRecord pending;
  ASSERT_TRUE(common::RecordIntent(&pending, "/host/HOSTPKT.REP", kId, kFpA));
  std::string big = common::SeenRecordText(pending);
  big.resize(big.size() - 4);  // no end line yet
  for (int i = 0; i < kPackets; ++i) big += "REP 8 42 1000 -5 /old/" + std::to_string(i) + "\n";
  big += "REP 8 42 1000 -5 /node/NODEPKT.REP\n";
  for (int i = 0; i < kPackets; ++i) big += print(i) + "\n";
  big += "END\n";
  ASSERT_GT(big.size() - big.find("/node/NODEPKT.REP"),
            common::kLargestSeenRecord);  // the cut is in it
  disk.AddFile("/work/VELKSEEN.DAT", big);
  common::SeenRecord loaded;
  ASSERT_EQ(common::LoadSeenRecord(disk, &loaded), common::SeenLoad::kOk);
  EXPECT_TRUE(Holds(loaded, "/node/NODEPKT.REP", kId, print(kPackets - 1)));
  EXPECT_FALSE(Holds(loaded, "/node/NODEPKT.REP", kId, print(0)));
  ASSERT_TRUE(common::HasPendingPack(loaded, "/host/HOSTPKT.REP"));
  EXPECT_EQ(loaded.reps.front().pending->fingerprint, kFpA);
  EXPECT_FALSE(common::HoldingRecord(loaded, "/old/0", kId));
  EXPECT_LE(common::SeenRecordText(loaded).size(), common::kLargestSeenRecord);
}

TEST(SeenRecord, OnlyThePacketAsLeftHoldsItsFingerprints) {
  common::SeenRecord record;
  ASSERT_TRUE(common::RecordPack(&record, "/r.REP", std::nullopt, kId, kFpA));
  EXPECT_TRUE(Holds(record, "/r.REP", kId, kFpA));
  EXPECT_FALSE(Holds(record, "/r.REP", kId, kFpB));
  EXPECT_FALSE(Holds(record, "/other.REP", kId, kFpA));
  EXPECT_FALSE(Holds(record, "/r.REP", std::nullopt, kFpA));
  for (auto change : {&platform::FileIdentity::device, &platform::FileIdentity::inode}) {
    platform::FileIdentity other = kId;
    ++(other.*change);
    EXPECT_FALSE(Holds(record, "/r.REP", other, kFpA));
    EXPECT_EQ(common::HoldingRecord(record, "/r.REP", other), nullptr);
  }
  for (auto change :
       {&platform::FileIdentity::size, &platform::FileIdentity::modifiedNanoseconds}) {
    platform::FileIdentity other = kId;
    ++(other.*change);
    EXPECT_FALSE(Holds(record, "/r.REP", other, kFpA));
    // Packed after it was changed: a new record of the one packet.
    platform::FileIdentity packed = other;
    packed.size += 500;
    ASSERT_TRUE(common::RecordPack(&record, "/r.REP", other, packed, kFpB));
    EXPECT_FALSE(Holds(record, "/r.REP", packed, kFpA));
    EXPECT_TRUE(Holds(record, "/r.REP", packed, kFpB));
    ASSERT_TRUE(common::RecordPack(&record, "/r.REP", std::nullopt, kId, kFpA));
  }
}

// A pack that adds a message file and a control queue records both, and a
// run ended after it counts both.
TEST(SeenRecord, OnePackOfSeveralFingerprints) {
  const std::string both = common::JoinFingerprints({kFpA, kFpB});
  EXPECT_EQ(both, kFpA + " " + kFpB);
  platform::FileIdentity later = kId;
  later.size = 2000;
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "ended before the record" : "recorded");
    common::SeenRecord record;
    if (ended) {
      ASSERT_TRUE(common::RecordIntent(&record, "/host/HOSTPKT.REP", std::nullopt, both));
      record = common::ParseSeenRecord(common::SeenRecordText(record));
      ASSERT_TRUE(record.reps.back().pending.has_value());
      EXPECT_TRUE(SettlePending(&record, [&](const std::string&) { return later; }));
    } else {
      ASSERT_TRUE(common::RecordPack(&record, "/host/HOSTPKT.REP", std::nullopt, later, both));
    }
    record = common::ParseSeenRecord(common::SeenRecordText(record));
    EXPECT_TRUE(Holds(record, "/host/HOSTPKT.REP", later, kFpA));
    EXPECT_TRUE(Holds(record, "/host/HOSTPKT.REP", later, kFpB));
    EXPECT_FALSE(Holds(record, "/host/HOSTPKT.REP", later, both));
  }
  // A list with a damaged member is no pending pack.
  const std::string head = "VELKSEEN 2\nREP 8 42 1000 -5 /x\n";
  EXPECT_EQ(common::SeenRecordText(common::ParseSeenRecord(head + "PENDING NONE " + kFpA + " " +
                                                           kFpB.substr(1) + "\nEND\n")),
            head + "END\n");
}

TEST(Fingerprint, KnownValuesFedInAnyPieces) {
  // As `xxhsum -H2` prints them.
  struct Case {
    std::string bytes;
    const char* hash;
  };
  const Case cases[] = {
      {"", "99aa06d3014798d86001c324468d497f"},
      {"abc", "06b05ab6733a618578af5f94892f3950"},
      {std::string(3000000, 'q'), "61f9efd70d63bd1363f79aca8948f033"},
  };
  if (!common::Fingerprint::UsesAvx2())
    std::printf("no AVX2 here: the fastest engine is the baseline one\n");
  for (auto engine :
       {common::Fingerprint::Engine::kFastest, common::Fingerprint::Engine::kBaseline})
    for (const Case& c : cases) {
      for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20, c.bytes.size() + 1}) {
        if (piece == 1 && c.bytes.size() > 1000) continue;
        common::Fingerprint fp(engine);
        for (size_t at = 0; at < c.bytes.size(); at += piece) {
          fp.Update(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
        }
        EXPECT_EQ(fp.Text(), std::string("XXH128 ") + c.hash)
            << c.bytes.size() << " " << piece << " " << static_cast<int>(engine);
      }
    }
}

TEST(FingerprintFile, WholeFileInPieces) {
  test_support::MemoryDisk disk;
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  disk.AddFile("/work/M.DAT", bytes);
  common::Fingerprint fp;
  fp.Update(bytes.data(), bytes.size());
  std::unique_ptr<platform::File> f = disk.Open("M.DAT", platform::OpenMode::kRead);
  ASSERT_TRUE(f);
  EXPECT_EQ(common::FingerprintFile(*f), fp.Text());
}

}  // namespace
}  // namespace velk::converter

namespace velk::test_support {
namespace {

const std::string kAll1(64, '\x01');

class SeenRunTest : public ConversionTest {
 protected:
  void InboundPacket(const std::string& text) {
    Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7, .text = text}})},
                 {"NETFLAGS.DAT", kAll1}});
  }
  /// The REP packet as a whole: its bytes on disk, its members, its identity.
  std::string RepState() {
    std::string state = disk_.Contents("/node/NODEPKT.REP") + "|" + RepMsg('I');
    std::optional<platform::FileIdentity> id = disk_.Identity("/node/NODEPKT.REP");
    if (id)
      state += "|" + std::to_string(id->inode) + "," + std::to_string(id->modifiedNanoseconds);
    return state;
  }
  /// How many messages the REP message file holds (one block each here).
  size_t RepMessages() { return (RepMsg('I').size() - 128) / 256; }
  /// An inbound run whose pack command is `pack` in place of the usual one.
  int RunPackingWith(const std::function<platform::RunResult(const platform::Command&,
                                                             const std::string&)>& pack) {
    FakeRunner runner;
    runner.SetAction([&](const platform::Command& cmd, const std::string& cwd) {
      return cmd.programWords[0] == "PKZIP" ? pack(cmd, cwd) : runner_.Run(cmd, cwd);
    });
    platform::Platform p{disk_, runner, screen_, keyboard_, painter_, clock_, nullptr, errors_};
    return converter::RunConverter(p, {"HOSTPKT", "I"}, PackedAsWritten(disk_));
  }
};

TEST_F(SeenRunTest, SamePacketTwiceIsAppendedOnce) {
  Config({{5, 7}});
  InboundPacket("hello");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  ASSERT_EQ(RepMessages(), 1u);
  ASSERT_TRUE(disk_.HasFile("/work/VELKSEEN.DAT"));
  const std::string rep = RepState();
  const size_t calls = runner_.Calls().size();

  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepState(), rep);
  // Only the packet was unpacked: no REP packet unpacked, nothing packed.
  ASSERT_EQ(runner_.Calls().size(), calls + 1);
  EXPECT_EQ(runner_.Calls().back().cwd, "/work/VELKQWK");
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
                       "     Packet net status verified",
                       "     This packet is already in C:\\NODE\\NODEPKT.REP: nothing appended.",
                       "     Exiting with DOS Errorlevel 0"}));
  std::string screen = Screen();
  EXPECT_NE(screen.find("This packet is already in C:\\NODE\\NODEPKT.REP: nothing appended.\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("Packing"), std::string::npos) << screen;
  EXPECT_TRUE(WorkDirsGone());

  // Another packet is appended; after it, either packet is known.
  InboundPacket("second");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMessages(), 2u);
  for (const char* text : {"hello", "second"}) {
    InboundPacket(text);
    const std::string before = RepState();
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepState(), before) << text;
  }
  // The outbound REP packet is another packet with a record of its own.
  Packet('O', {{"MESSAGES.DAT", MessagesDat({{.conference = 7, .text = "hello"}})}});
  ASSERT_EQ(Run({"HOSTPKT", "O"}), 0);
  EXPECT_NE(RepMsg('O'), "<no REP packet>");
}

// The walk fingerprints the message file as it reads it: the record holds
// the hash of the whole file.
TEST_F(SeenRunTest, RecordHoldsTheWholeFilesHash) {
  Config({{5, 7}});
  const std::string messages = MessagesDat({{.conference = 7, .text = "hello"}});
  InboundPacket("hello");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  common::Fingerprint fp;
  fp.Update(messages.data(), messages.size());
  const std::string record = disk_.Contents("/work/VELKSEEN.DAT");
  const size_t line = record.find("XXH128 ");
  ASSERT_NE(line, std::string::npos) << record;
  EXPECT_EQ(record.substr(line, record.find('\n', line) - line), fp.Text());
}

TEST_F(SeenRunTest, RepTakenAwayOrChangedDropsItsRecord) {
  struct Case {
    const char* name;
    std::function<void()> change;
    size_t messagesAfter;
  };
  const Case cases[] = {
      {"taken away (imported)",
       [this] {
         (void)disk_.DeleteFile("/node/NODEPKT.REP");
         archives_.erase("/node/NODEPKT.REP");
       },
       1},
      {"changed by something else",
       [this] { disk_.AddFile("/node/NODEPKT.REP", disk_.Contents("/node/NODEPKT.REP")); }, 2},
      {"record damaged", [this] { disk_.AddFile("/work/VELKSEEN.DAT", "VELKSEEN 1\nREP"); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    Config({{5, 7}});
    InboundPacket("hello");
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    c.change();
    errors_.lines.clear();
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepMessages(), c.messagesAfter);
    EXPECT_EQ(errors_.Text(), "");
    // The new record knows the packet again.
    const std::string rep = RepState();
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepState(), rep);
  }
}

// A record that is no regular file stops the run before anything is
// converted: without it the packet could be appended twice.
TEST_F(SeenRunTest, RecordThatIsNoFileStopsTheRun) {
  Config({{5, 7}});
  InboundPacket("hello");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  const std::string rep = RepState();
  (void)disk_.DeleteFile("/work/VELKSEEN.DAT");
  disk_.AddDir("/work/VELKSEEN.DAT");
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  EXPECT_EQ(RepState(), rep);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "     ERROR -- VELKSEEN.DAT is not a regular file.");
}

TEST_F(SeenRunTest, FailedPackRecordsNothing) {
  Config({{5, 7}});
  InboundPacket("hello");
  failPack_ = true;
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 1);
  // The intent written before the pack is gone with the pack.
  EXPECT_EQ(disk_.Contents("/work/VELKSEEN.DAT"), "VELKSEEN 2\nEND\n");
  failPack_ = false;
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMessages(), 1u);
}

class FakeStop : public platform::StopSignals {
 public:
  int Caught() const override { return signal; }
  int signal = 0;
};

// A stop signal while the archiver runs: the archiver finishes, a pack it
// finished is recorded, the run ends with errorlevel 1 and the signal's line.
TEST_F(SeenRunTest, StopSignalLetsTheArchiverFinishAndRecordsItsPack) {
  struct Case {
    const char* name;
    const char* during;  // the archiver during which the signal comes
    bool packed;
    const char* line;
  };
  for (const Case& c :
       {Case{"during the unpack", "PKUNZIP", false,
             "     ERROR -- Stopped by SIGTERM: the packet was not converted."},
        Case{"during the pack", "PKZIP", true, "     ERROR -- Stopped by SIGTERM."}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    Config({{5, 7}});
    InboundPacket("hello");
    FakeStop stop;
    FakeRunner signalled;
    signalled.SetAction([&](const platform::Command& cmd, const std::string& cwd) {
      if (cmd.programWords[0] == c.during) stop.signal = SIGTERM;
      return runner_.Run(cmd, cwd);
    });
    platform::Platform p{disk_, signalled, screen_, keyboard_, painter_, clock_, &stop, errors_};
    EXPECT_EQ(converter::RunConverter(p, {"HOSTPKT", "I"}, PackedAsWritten(disk_)), 1);
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], c.line);
    EXPECT_EQ(disk_.HasFile("/node/NODEPKT.REP"), c.packed);
    EXPECT_TRUE(WorkDirsGone());
    // The next run knows what the stopped one packed.
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepMessages(), 1u);
    EXPECT_EQ(Log()[2] == "     This packet is already in C:\\NODE\\NODEPKT.REP: nothing appended.",
              c.packed);
  }
}

// A run ended between its pack and the record's update (SIGKILL, a crash)
// leaves the intent, as does one whose record cannot be written after the
// pack: the next run settles it by the REP packet's identity, and puts back
// the kept copy of a packet that the pack took away.
TEST_F(SeenRunTest, IntentLeftByAnEndedRunIsSettled) {
  struct Case {
    const char* name;
    bool earlier;
    enum { kPacked, kUntouched, kRemoved } pack;
    size_t messages;  // after the next run
  };
  for (const Case& c : {Case{"packed, no packet before", false, Case::kPacked, 1},
                        Case{"packed over an earlier one", true, Case::kPacked, 2},
                        Case{"ended before the pack", true, Case::kUntouched, 2},
                        Case{"ended after the packet went", true, Case::kRemoved, 2}}) {
    SCOPED_TRACE(c.name);
    Fresh();
    Config({{5, 7}});
    if (c.earlier) {
      InboundPacket("earlier");
      ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    }
    InboundPacket("hello");
    errors_.lines.clear();
    (void)RunPackingWith([&](const platform::Command& cmd, const std::string& cwd) {
      platform::RunResult result{true, 0};
      if (c.pack == Case::kPacked) result = runner_.Run(cmd, cwd);
      if (c.pack == Case::kRemoved) (void)disk_.DeleteFile("/node/NODEPKT.REP");
      // From here on nothing is written, as after a kill.
      disk_.FailWrites(true);
      return result;
    });
    disk_.FailWrites(false);
    // A record that cannot be saved after a pack is told on standard error,
    // as is the log that took no more lines.
    const char* told = c.pack == Case::kPacked ? "velk: VELKSEEN.DAT: cannot be written\n"
                       : c.pack == Case::kRemoved
                           ? "ERROR -- C:\\NODE\\NODEPKT.REP cannot be put back; it is kept as "
                             "/node/.NODEPKT.REP.velk-keep.tmp\n"
                           : "";
    EXPECT_EQ(errors_.Text(), std::string(told) + "velk: VELK.LOG: write failed\n");
    ASSERT_NE(disk_.Contents("/work/VELKSEEN.DAT").find("\nPENDING "), std::string::npos);
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepMessages(), c.messages);
    EXPECT_EQ(Log()[2] == "     This packet is already in C:\\NODE\\NODEPKT.REP: nothing appended.",
              c.pack == Case::kPacked);
    EXPECT_EQ(disk_.ListFiles("/node"), std::vector<std::string>{"NODEPKT.REP"});
    EXPECT_EQ(disk_.Contents("/work/VELKSEEN.DAT").find("\nPENDING "), std::string::npos);
    // Whatever happened, the packets now in the REP packet are known.
    const std::string rep = RepState();
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepState(), rep);
  }
}

// A pack command that damaged the packet and failed: the record says so
// before the packet is put back, so a run that could not put it back (or
// was ended right then) leaves the next run to put it back, never to count
// the damaged packet as holding anything.
TEST_F(SeenRunTest, FailedPackNotYetPutBackIsPutBackByTheNextRun) {
  Config({{5, 7}});
  InboundPacket("earlier");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  const std::string earlier = RepMsg('I');
  InboundPacket("hello");
  EXPECT_EQ(RunPackingWith([&](const platform::Command&, const std::string&) {
              disk_.AddFile("/node/NODEPKT.REP", "half an archive");
              disk_.FailRenames(true);  // the copy cannot go back now
              return platform::RunResult{true, 3};
            }),
            1);
  disk_.FailRenames(false);
  EXPECT_EQ(disk_.Contents("/node/NODEPKT.REP"), "half an archive");
  EXPECT_TRUE(disk_.HasFile("/node/.NODEPKT.REP.velk-keep.tmp"));
  EXPECT_NE(disk_.Contents("/work/VELKSEEN.DAT").find("\nPENDING FAILED "), std::string::npos);
  // A run that cannot put it back either packs nothing and keeps the copy.
  const std::string copy = disk_.Contents("/node/.NODEPKT.REP.velk-keep.tmp");
  disk_.FailRenames(true);
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  disk_.FailRenames(false);
  EXPECT_EQ(disk_.Contents("/node/.NODEPKT.REP.velk-keep.tmp"), copy);
  EXPECT_EQ(disk_.Contents("/node/NODEPKT.REP"), "half an archive");
  EXPECT_NE(disk_.Contents("/work/VELKSEEN.DAT").find("\nPENDING FAILED "), std::string::npos);
  // The next run puts the packet back, then converts the packet into it.
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMessages(), 2u);
  EXPECT_EQ(RepMsg('I').substr(0, earlier.size()), earlier);
  EXPECT_EQ(disk_.ListFiles("/node"), std::vector<std::string>{"NODEPKT.REP"});
  EXPECT_EQ(disk_.Contents("/work/VELKSEEN.DAT").find("PENDING"), std::string::npos);
}

// Leftovers of killed runs beside this configuration's files are removed;
// other files are not.
TEST(Leftovers, NamesOfTheProjectsOwnPatternsOnly) {
  struct Case {
    const char* entry;
    bool leftover;
  };
  for (const Case& c :
       {Case{".NODEPKT.REP.pkzip-0123abcd-0.tmp", true},
        Case{".nodepkt.rep.pkzip-0123abcd-17.tmp", true}, Case{".NODEPKT.REP.velk-keep.tmp", true},
        Case{".NODEPKT.REP.0123abcd.tmp", true}, Case{".NODEPKT.REP.pkzip-0123abcd-.tmp", false},
        Case{".NODEPKT.REP.pkzip-0123ABCD-0.tmp", false}, Case{".NODEPKT.REP.0123abc.tmp", false},
        Case{".OTHER.REP.pkzip-0123abcd-0.tmp", false},
        Case{"NODEPKT.REP.pkzip-0123abcd-0.tmp", false},
        Case{".NODEPKT.REP.zip-0123abcd-0.tmp", false}, Case{".NODEPKT.REP", false},
        Case{"NODEPKT.REP", false}}) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(converter::IsLeftoverOf(c.entry, "NODEPKT.REP"), c.leftover);
  }
}

// A packet that a pack took away, whose copy cannot be put back yet: the
// copy stays pending, and nothing is packed, until a run can put it back.
TEST_F(SeenRunTest, CopyThatCannotGoBackYetWaitsForALaterRun) {
  Config({{5, 7}});
  InboundPacket("earlier");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  const std::string earlier = RepMsg('I');
  InboundPacket("hello");
  (void)RunPackingWith([&](const platform::Command&, const std::string&) {
    (void)disk_.DeleteFile("/node/NODEPKT.REP");
    disk_.FailWrites(true);  // from here on nothing is written, as after a kill
    return platform::RunResult{true, 0};
  });
  disk_.FailWrites(false);
  const std::string kept = "/node/.NODEPKT.REP.velk-keep.tmp";
  const std::string copy = disk_.Contents(kept);
  ASSERT_FALSE(copy.empty());
  for (int run = 0; run < 2; ++run) {
    disk_.FailRenames(true);
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
    disk_.FailRenames(false);
    EXPECT_EQ(disk_.Contents(kept), copy);
    EXPECT_FALSE(disk_.HasFile("/node/NODEPKT.REP"));
  }
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMessages(), 2u);
  EXPECT_EQ(RepMsg('I').substr(0, earlier.size()), earlier);
  EXPECT_FALSE(disk_.HasFile(kept));
}

// Leftovers in the start directory are always looked for. Beside a REP
// packet only a pack leaves them, and a pack is pending in the record until
// it ends: the packet directories are looked at only where the record shows
// a pack cut off, or when there is no record.
TEST_F(SeenRunTest, LeftoversOfKilledRunsAreRemovedAtTheStart) {
  const std::vector<std::string> startDir = {
      "/work/.VELKSEEN.DAT.0123abcd.tmp", "/work/.HOSTPKT.CFG.0123abcd.tmp",
      "/work/.VELKCNT.DAT.0123abcd.tmp",  "/work/.HOSTPKT.RTE.0123abcd.tmp",
      "/work/.HOSTPKT.CTL.0123abcd.tmp",  "/work/.HOSTPKT.CT1.0123abcd.tmp"};
  const std::vector<std::string> nodeDir = {"/node/.NODEPKT.REP.pkzip-0123abcd-0.tmp"};
  // A kept copy the record shows stale goes (one no record explains stays:
  // KeptCopyNoRecordExplains).
  const std::string kept = "/node/.NODEPKT.REP.velk-keep.tmp";
  const std::vector<std::string> hostDir = {"/host/.HOSTPKT.REP.pkzip-89abcdef-2.tmp"};
  const std::vector<std::string> others = {"/node/.OTHER.REP.pkzip-0123abcd-0.tmp",
                                           "/node/notes.tmp", "/work/.VELK.LOG.0123abcd.tmp"};
  enum class Record { kNone, kClean, kNodePackCutOff };
  struct Case {
    Record record;
    bool nodeSwept, hostSwept;
  };
  for (const Case& c : {Case{Record::kNone, true, true}, Case{Record::kClean, false, false},
                        Case{Record::kNodePackCutOff, true, false}}) {
    SCOPED_TRACE(static_cast<int>(c.record));
    Fresh();
    Config({{5, 7}});
    size_t messages = 1;
    if (c.record != Record::kNone) {
      InboundPacket("earlier");
      ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
      ++messages;
    }
    if (c.record == Record::kNodePackCutOff) {
      std::string record = disk_.Contents("/work/VELKSEEN.DAT");
      const std::string fp = "XXH128 " + std::string(32, 'c');
      record.insert(record.rfind("END\n"), "PENDING NONE " + fp + "\n");
      disk_.AddFile("/work/VELKSEEN.DAT", record);
    }
    InboundPacket("hello");
    for (const auto* files : {&startDir, &nodeDir, &hostDir, &others}) {
      for (const std::string& f : *files) disk_.AddFile(f, "x");
    }
    if (c.record == Record::kNodePackCutOff) disk_.AddFile(kept, "x");
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    for (const std::string& f : startDir) EXPECT_FALSE(disk_.HasFile(f)) << f;
    for (const std::string& f : nodeDir) EXPECT_EQ(disk_.HasFile(f), !c.nodeSwept) << f;
    for (const std::string& f : hostDir) EXPECT_EQ(disk_.HasFile(f), !c.hostSwept) << f;
    for (const std::string& f : others) EXPECT_TRUE(disk_.HasFile(f)) << f;
    EXPECT_FALSE(disk_.HasFile(kept));
    EXPECT_EQ(RepMessages(), messages);
  }
}

// The record is read and written only while the run holds the start
// directory's lock, so runs started together never lose each other's.
TEST(SeenRecordRun, ReadAndWrittenUnderTheRunLock) {
  class WatchedDisk : public MemoryDisk {
   public:
    using MemoryDisk::MemoryDisk;
    std::vector<bool> lockedAtRecord;  // one per read or write of the record
    bool ReplaceFile(std::string_view path, std::string_view contents,
                     platform::ReplaceSync sync) override {
      Note(path);
      return MemoryDisk::ReplaceFile(path, contents, sync);
    }

   protected:
    std::unique_ptr<platform::File> OpenFile(std::string_view path, platform::OpenMode mode,
                                             platform::Links links) override {
      Note(path);
      return MemoryDisk::OpenFile(path, mode, links);
    }

   private:
    void Note(std::string_view path) {
      if (path == common::kSeenRecordName) {
        lockedAtRecord.push_back(SharedLocks()->count("/work") > 0);
      }
    }
  } disk("/work");
  disk.AddDir("/node");
  disk.AddFile("/work/HOSTPKT.CFG",
               "nodepkt\r\nnode sysop\r\nhost sysop\r\nc:\\node\r\nc:\\host\r\n ;\r\n ;\r\n"
               "PKZIP [FILE]\r\nPKUNZIP [FILE]\r\n5,7,Y\r\n");
  disk.AddFile("/host/HOSTPKT.QWK", "qwk");
  FakeRunner runner;
  runner.SetAction([&](const platform::Command& c, const std::string& cwd) {
    if (c.programWords[0] == "PKUNZIP") {
      disk.AddFile(cwd + "/MESSAGES.DAT", MessagesDat({{.conference = 7}}));
      disk.AddFile(cwd + "/NETFLAGS.DAT", kAll1);
    } else {
      disk.AddFile(disk.NativePath(c.packetFile), "packed");
    }
    return platform::RunResult{true, 0};
  });
  platform::TextScreen screen;
  ScriptedKeyboard keyboard;
  NullPainter painter;
  FixedClock clock;
  platform::Platform p{disk, runner, screen, keyboard, painter, clock};
  // Read, the intent written, then the record.
  ASSERT_EQ(converter::RunConverter(p, {"HOSTPKT", "I"}, PackedAsWritten(disk)), 0);
  ASSERT_EQ(converter::RunConverter(p, {"HOSTPKT", "I"}, PackedAsWritten(disk)),
            0);  // read: already there
  EXPECT_EQ(runner.Calls().size(), 3u);
  EXPECT_EQ(disk.lockedAtRecord, (std::vector<bool>{true, true, true, true}));
  EXPECT_TRUE(disk.SharedLocks()->empty());
}

}  // namespace
}  // namespace velk::test_support

namespace velk::test_support {
namespace {

class RepGuardTest : public SeenRunTest {
 protected:
  // An inbound packet whose REP gets a HEADERS.DAT as well.
  void PacketWithHeaders(const std::string& text) {
    Packet('I', {{"MESSAGES.DAT", MessagesDat({{.conference = 7, .text = text}})},
                 {"NETFLAGS.DAT", kAll1},
                 {"HEADERS.DAT", "[80]\nSubject: a long subject\nConference: 7\n"}});
  }
  bool LogHas(const std::string& line) {
    std::vector<std::string> log = Log();
    return std::find(log.begin(), log.end(), "     " + line) != log.end();
  }
};

// A pack command that ends well but leaves a REP packet that does not open,
// or lacks a file, or carries one cut short, has not packed: the packet as
// it was, errorlevel 1, a line saying what was wrong; the next run packs.
// One stored in another case or under a directory is packed.
TEST_F(RepGuardTest, APackIsCheckedBeforeItCounts) {
  using List = std::vector<archiver::ArchiveMember>;
  struct Case {
    const char* name;
    std::function<bool(List*, std::string*)> damage;  // on what was written
    const char* fault;                                // "" when packed
  };
  const Case cases[] = {
      {"cut",
       [](List*, std::string* err) {
         *err = "truncated input";
         return false;
       },
       "does not open as an archive (truncated input)"},
      {"no message file",
       [](List* m, std::string*) {
         std::erase_if(*m, [](auto& x) { return x.name == "NODEPKT.MSG"; });
         return true;
       },
       "holds no NODEPKT.MSG"},
      {"message file short",
       [](List* m, std::string*) {
         for (auto& x : *m) x.size -= x.name == "NODEPKT.MSG" ? 128 : 0;
         return true;
       },
       "holds NODEPKT.MSG of 512 bytes, not 640"},
      {"no HEADERS.DAT",
       [](List* m, std::string*) {
         std::erase_if(*m, [](auto& x) { return x.name == "HEADERS.DAT"; });
         return true;
       },
       "holds no HEADERS.DAT"},
      {"HEADERS.DAT long",
       [](List* m, std::string*) {
         for (auto& x : *m) x.size += x.name == "HEADERS.DAT" ? 1 : 0;
         return true;
       },
       "holds HEADERS.DAT of"},
      {"other case, in a directory",
       [](List* m, std::string*) {
         for (auto& x : *m) {
           for (char& ch : x.name) ch = static_cast<char>(std::tolower(ch));
           x.name = "out/" + x.name;
         }
         return true;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    reader_ = nullptr;
    Config({{5, 7}});
    PacketWithHeaders("earlier");
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    const std::string rep = RepState();
    PacketWithHeaders("hello");
    reader_ = [this, &c](platform::File& f, List* m, std::string* err) {
      return PackedAsWritten(disk_)(f, m, err) && c.damage(m, err);
    };
    int level = Run({"HOSTPKT", "I"});
    reader_ = nullptr;
    EXPECT_FALSE(disk_.HasFile("/node/.NODEPKT.REP.velk-keep.tmp"));
    if (*c.fault == '\0') {
      EXPECT_EQ(level, 0);
      EXPECT_EQ(RepMessages(), 2u);
      continue;
    }
    EXPECT_EQ(level, 1);
    // The REP packet as it was: its bytes, what it holds and its identity.
    EXPECT_EQ(disk_.Contents("/node/NODEPKT.REP"), rep.substr(0, rep.find('|')));
    std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 3u);
    const std::string line =
        "     ERROR -- Pack command \"PKZIP -m  C:\\NODE\\NODEPKT.REP\" ended with exit status 0, "
        "but C:\\NODE\\NODEPKT.REP " +
        std::string(c.fault);
    EXPECT_EQ(log[log.size() - 2].substr(0, line.size()), line) << log[log.size() - 2];
    EXPECT_TRUE(log[log.size() - 2].ends_with(": not packed.")) << log[log.size() - 2];
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepMessages(), 2u);
  }
}

// A kept copy (the REP packet as it was before a pack whose put-back
// failed) that no record explains is never removed: where its packet is
// missing it is put back; beside one it stays, and nothing is packed into
// that packet while it is there.
TEST_F(RepGuardTest, KeptCopyNoRecordExplains) {
  const std::string rep = "/node/NODEPKT.REP";
  const std::string kept = "/node/.NODEPKT.REP.velk-keep.tmp";
  struct Case {
    bool recordKept;  // else deleted by the sysop
    bool repPresent;
    int level;
    size_t messages;   // in the REP packet after the run
    const char* line;  // the log line that names the copy
  };
  const Case cases[] = {
      {false, false, 0, 2,
       "WARNING -- /node/NODEPKT.REP was missing: put back from "
       "/node/.NODEPKT.REP.velk-keep.tmp."},
      {false, true, 1, 1,
       "WARNING -- /node/.NODEPKT.REP.velk-keep.tmp is the copy of /node/NODEPKT.REP kept by a "
       "pack that failed, and no record says it is stale: if it is the packet as it should be, "
       "move it over /node/NODEPKT.REP; if not, delete it. Nothing is packed into "
       "/node/NODEPKT.REP while it is there."},
      {true, true, 1, 1,
       "ERROR -- /node/.NODEPKT.REP.velk-keep.tmp is the copy of /node/NODEPKT.REP kept by a "
       "pack that failed, and no record says it is stale: if it is the packet as it should be, "
       "move it over /node/NODEPKT.REP; if not, delete it. Nothing is packed into "
       "/node/NODEPKT.REP while it is there."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.recordKept) + std::to_string(c.repPresent));
    Fresh();
    Config({{5, 7}});
    InboundPacket("earlier");
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    const std::string copy = disk_.Contents(rep);
    disk_.AddFile(kept, copy);
    if (!c.repPresent) {
      ASSERT_TRUE(disk_.DeleteFile(rep));
    }
    if (!c.recordKept) {
      ASSERT_TRUE(disk_.DeleteFile("/work/VELKSEEN.DAT"));
    }
    InboundPacket("hello");
    EXPECT_EQ(Run({"HOSTPKT", "I"}), c.level);
    EXPECT_TRUE(LogHas(c.line)) << ::testing::PrintToString(Log());
    EXPECT_EQ(RepMessages(), c.messages);
    EXPECT_EQ(disk_.HasFile(kept), c.level != 0);
    if (c.level != 0) {
      EXPECT_EQ(disk_.Contents(kept), copy);
    }
  }
}

}  // namespace
}  // namespace velk::test_support
