// The seen-packet record: its text and what damages it, and whole runs on
// MemoryDisk that convert one packet twice, after the REP packet went, and
// after it was changed behind velk's back.
#include "converter/seen_record.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "converter/conversion_fixture.h"
#include "converter/fingerprint.h"
#include "converter/qwk_maker.h"
#include "converter/sha256.h"

namespace velk::converter {
namespace {

const std::string kFpA = "XXH128 " + std::string(32, 'a');
const std::string kFpB = "SHA256 " + std::string(64, 'b');  // as records before XXH128 have
const platform::FileIdentity kId{.device = 8, .inode = 42, .size = 1000, .modifiedNanoseconds = -5};

TEST(SeenRecord, TextRoundTripAndDamage) {
  SeenRecord record;
  ASSERT_TRUE(RecordPack(&record, "/node/NODE PKT.REP", std::nullopt, kId, kFpA));
  platform::FileIdentity later = kId;
  later.size = 2000;
  ASSERT_TRUE(RecordPack(&record, "/node/NODE PKT.REP", kId, later, kFpB));
  ASSERT_TRUE(RecordPack(&record, "/host/HOSTPKT.REP", std::nullopt, kId, kFpB));
  const std::string text = SeenRecordText(record);
  EXPECT_EQ(text,
            "VELKSEEN 2\n"
            "REP 8 42 2000 -5 /node/NODE PKT.REP\n" +
                kFpA + "\n" + kFpB +
                "\n"
                "REP 8 42 1000 -5 /host/HOSTPKT.REP\n" +
                kFpB +
                "\n"
                "END\n");
  EXPECT_EQ(SeenRecordText(ParseSeenRecord(text)), text);
  // A record of the version before, SHA256 fingerprints only, still counts.
  const std::string v1 = "VELKSEEN 1\nREP 8 42 1000 -5 /x\n" + kFpB + "\nEND\n";
  EXPECT_EQ(SeenRecordText(ParseSeenRecord(v1)), "VELKSEEN 2" + v1.substr(10));

  // Any damage means no record at all, never a half one.
  for (const std::string& damaged : std::vector<std::string>{
           text.substr(0, text.size() - 1),  // cut short
           text.substr(0, text.size() - 4),  // the end line lost
           "VELKSEEN 3\nEND\n",
           "REP 8 42 1000 -5 /x\nEND\n",
           "VELKSEEN 2\n" + kFpA + "\nEND\n",                       // no packet before it
           "VELKSEEN 1\nREP 8 42 1000 -5 /x\n" + kFpA + "\nEND\n",  // not of that version
           "VELKSEEN 1\nREP 8 42 x -5 /x\nEND\n",
           "VELKSEEN 1\nREP 8 42 1000 -5 \nEND\n",
           "VELKSEEN 1\nREP 8 42 1000 /x\nEND\n",
           "VELKSEEN 2\nREP 8 42 1000 -5 /x\n" + kFpA.substr(0, kFpA.size() - 1) + "\nEND\n",
           "VELKSEEN 2\nREP 8 42 1000 -5 /x\n" + kFpB + "0\nEND\n",
           "VELKSEEN 2\nREP 8 42 1000 -5 /x\nXXH128 " + std::string(32, 'A') + "\nEND\n",
           "VELKSEEN 2\nREP 8 42 1000 -5 /x\nMD5 " + std::string(32, 'a') + "\nEND\n",
           "VELKSEEN 1\nREP 8 42 1000 -5 /x\nREP 8 42 1000 -5 /x\nEND\n",
           "VELKSEEN 1\nEND\nEND\n",
           "VELKSEEN 1\r\nEND\r\n",
           "",
       }) {
    SCOPED_TRACE(damaged);
    EXPECT_TRUE(ParseSeenRecord(damaged).reps.empty());
  }
  // A path that cannot stand on one line is not recorded.
  EXPECT_FALSE(RecordPack(&record, "/node/A\nB.REP", std::nullopt, kId, kFpA));
  EXPECT_EQ(SeenRecordText(record), text);
}

// Whether the REP packet `path`, as `current`, holds the message file of
// fingerprint `fp`.
bool Holds(const SeenRecord& record, std::string_view path,
           const std::optional<platform::FileIdentity>& current, const std::string& fp) {
  const RepRecord* rep = HoldingRecord(record, path, current);
  return rep != nullptr && AlreadyHolds(*rep, {fp});
}

TEST(SeenRecord, OnlyThePacketAsLeftHoldsItsFingerprints) {
  SeenRecord record;
  ASSERT_TRUE(RecordPack(&record, "/r.REP", std::nullopt, kId, kFpA));
  EXPECT_TRUE(Holds(record, "/r.REP", kId, kFpA));
  EXPECT_FALSE(Holds(record, "/r.REP", kId, kFpB));
  EXPECT_FALSE(Holds(record, "/other.REP", kId, kFpA));
  EXPECT_FALSE(Holds(record, "/r.REP", std::nullopt, kFpA));
  EXPECT_FALSE(HoldsSha256(*HoldingRecord(record, "/r.REP", kId)));
  for (auto change : {&platform::FileIdentity::device, &platform::FileIdentity::inode}) {
    platform::FileIdentity other = kId;
    ++(other.*change);
    EXPECT_FALSE(Holds(record, "/r.REP", other, kFpA));
    EXPECT_EQ(HoldingRecord(record, "/r.REP", other), nullptr);
  }
  for (auto change :
       {&platform::FileIdentity::size, &platform::FileIdentity::modifiedNanoseconds}) {
    platform::FileIdentity other = kId;
    ++(other.*change);
    EXPECT_FALSE(Holds(record, "/r.REP", other, kFpA));
    // Packed after it was changed: a new record of the one packet.
    platform::FileIdentity packed = other;
    packed.size += 500;
    ASSERT_TRUE(RecordPack(&record, "/r.REP", other, packed, kFpB));
    EXPECT_FALSE(Holds(record, "/r.REP", packed, kFpA));
    EXPECT_TRUE(Holds(record, "/r.REP", packed, kFpB));
    EXPECT_TRUE(HoldsSha256(*HoldingRecord(record, "/r.REP", packed)));
    ASSERT_TRUE(RecordPack(&record, "/r.REP", std::nullopt, kId, kFpA));
  }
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
  if (!Fingerprint::UsesAvx2())
    std::printf("no AVX2 here: the fastest engine is the baseline one\n");
  for (auto engine : {Fingerprint::Engine::kFastest, Fingerprint::Engine::kBaseline})
    for (const Case& c : cases) {
      for (size_t piece : {size_t{1}, size_t{7}, size_t{1} << 20, c.bytes.size() + 1}) {
        if (piece == 1 && c.bytes.size() > 1000) continue;
        Fingerprint fp(engine);
        for (size_t at = 0; at < c.bytes.size(); at += piece) {
          fp.Update(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
        }
        EXPECT_EQ(fp.Text(), std::string("XXH128 ") + c.hash)
            << c.bytes.size() << " " << piece << " " << static_cast<int>(engine);
      }
    }
}

TEST(FingerprintFile, WholeFileInPiecesWithSha256OnRequest) {
  test_support::MemoryDisk disk;
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  disk.AddFile("/work/M.DAT", bytes);
  Fingerprint fp;
  fp.Update(bytes.data(), bytes.size());
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  std::unique_ptr<platform::File> f = disk.Open("M.DAT", platform::OpenMode::kRead);
  ASSERT_TRUE(f);
  EXPECT_EQ(FingerprintFile(*f, false), std::vector<std::string>{fp.Text()});
  EXPECT_EQ(FingerprintFile(*f, true),
            (std::vector<std::string>{fp.Text(), "SHA256 " + Sha256::Hex(sha.Finish())}));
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
// the hash of the whole file. A record velk wrote before, with the SHA-256
// of that file, still stops the packet.
TEST_F(SeenRunTest, RecordHoldsTheWholeFilesHashAndOldRecordsStillCount) {
  Config({{5, 7}});
  const std::string messages = MessagesDat({{.conference = 7, .text = "hello"}});
  InboundPacket("hello");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  converter::Fingerprint fp;
  fp.Update(messages.data(), messages.size());
  const std::string record = disk_.Contents("/work/VELKSEEN.DAT");
  const size_t line = record.find("XXH128 ");
  ASSERT_NE(line, std::string::npos) << record;
  EXPECT_EQ(record.substr(line, record.find('\n', line) - line), fp.Text());

  converter::Sha256 sha;
  sha.Update(messages.data(), messages.size());
  std::string old = "VELKSEEN 1" + record.substr(10, line - 10) + "SHA256 " +
                    converter::Sha256::Hex(sha.Finish()) + "\nEND\n";
  disk_.AddFile("/work/VELKSEEN.DAT", old);
  const std::string rep = RepState();
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepState(), rep);
  EXPECT_EQ(Log()[2], "     This packet is already in C:\\NODE\\NODEPKT.REP: nothing appended.");
  // Another packet is appended and recorded beside the old fingerprint.
  InboundPacket("second");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMessages(), 2u);
  const std::string now = disk_.Contents("/work/VELKSEEN.DAT");
  EXPECT_TRUE(now.starts_with("VELKSEEN 2\n")) << now;
  EXPECT_NE(now.find("SHA256 "), std::string::npos) << now;
  EXPECT_NE(now.find("XXH128 "), std::string::npos) << now;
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
      {"record is a directory",
       [this] {
         (void)disk_.DeleteFile("/work/VELKSEEN.DAT");
         disk_.AddDir("/work/VELKSEEN.DAT");
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    disk_ = MemoryDisk("/work");
    disk_.AddDir("/node");
    archives_.clear();
    Config({{5, 7}});
    InboundPacket("hello");
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    c.change();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(RepMessages(), c.messagesAfter);
    // The new record knows the packet again; a record that cannot be
    // written is a warning only.
    bool writable = !disk_.HasDir("/work/VELKSEEN.DAT");
    EXPECT_EQ(err, writable ? "" : "velk: VELKSEEN.DAT: cannot be written\n");
    const std::string rep = RepState();
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 0);
    EXPECT_EQ(RepState() == rep, writable);
  }
}

TEST_F(SeenRunTest, FailedPackRecordsNothing) {
  Config({{5, 7}});
  InboundPacket("hello");
  failPack_ = true;
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 1);
  EXPECT_FALSE(disk_.HasFile("/work/VELKSEEN.DAT"));
  failPack_ = false;
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMessages(), 1u);
}

// The record is read and written only while the run holds the start
// directory's lock, so runs started together never lose each other's.
TEST(SeenRecordRun, ReadAndWrittenUnderTheRunLock) {
  class WatchedDisk : public MemoryDisk {
   public:
    using MemoryDisk::MemoryDisk;
    std::vector<bool> lockedAtRecord;  // one per read or write of the record
    bool ReplaceFile(std::string_view path, std::string_view contents) override {
      Note(path);
      return MemoryDisk::ReplaceFile(path, contents);
    }

   protected:
    std::unique_ptr<platform::File> OpenFile(std::string_view path, platform::OpenMode mode,
                                             platform::Links links) override {
      Note(path);
      return MemoryDisk::OpenFile(path, mode, links);
    }

   private:
    void Note(std::string_view path) {
      if (path == converter::kSeenRecordName) {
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
  ASSERT_EQ(converter::RunConverter(p, {"HOSTPKT", "I"}), 0);  // read, then written
  ASSERT_EQ(converter::RunConverter(p, {"HOSTPKT", "I"}), 0);  // read: already there
  EXPECT_EQ(runner.Calls().size(), 3u);
  EXPECT_EQ(disk.lockedAtRecord, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(disk.SharedLocks()->empty());
}

}  // namespace
}  // namespace velk::test_support
