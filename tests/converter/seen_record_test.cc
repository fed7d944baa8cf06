// The seen-packet record: its text and what damages it, and whole runs on
// MemoryDisk that convert one packet twice, after the REP packet went, and
// after it was changed behind velk's back.
#include "converter/seen_record.h"

#include <gtest/gtest.h>

#include "converter/conversion_fixture.h"
#include "converter/qwk_maker.h"
#include "converter/sha256.h"

namespace velk::converter {
namespace {

const std::string kFpA(64, 'a');
const std::string kFpB(64, 'b');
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
            "VELKSEEN 1\n"
            "REP 8 42 2000 -5 /node/NODE PKT.REP\n"
            "SHA256 " +
                kFpA +
                "\n"
                "SHA256 " +
                kFpB +
                "\n"
                "REP 8 42 1000 -5 /host/HOSTPKT.REP\n"
                "SHA256 " +
                kFpB +
                "\n"
                "END\n");
  EXPECT_EQ(SeenRecordText(ParseSeenRecord(text)), text);

  // Any damage means no record at all, never a half one.
  for (const std::string& damaged : std::vector<std::string>{
           text.substr(0, text.size() - 1),  // cut short
           text.substr(0, text.size() - 4),  // the end line lost
           "VELKSEEN 2\nEND\n",
           "REP 8 42 1000 -5 /x\nEND\n",
           "VELKSEEN 1\nSHA256 " + kFpA + "\nEND\n",  // no packet before it
           "VELKSEEN 1\nREP 8 42 x -5 /x\nEND\n",
           "VELKSEEN 1\nREP 8 42 1000 -5 \nEND\n",
           "VELKSEEN 1\nREP 8 42 1000 /x\nEND\n",
           "VELKSEEN 1\nREP 8 42 1000 -5 /x\nSHA256 " + kFpA.substr(1) + "\nEND\n",
           "VELKSEEN 1\nREP 8 42 1000 -5 /x\nSHA256 " + std::string(64, 'A') + "\nEND\n",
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

TEST(SeenRecord, OnlyThePacketAsLeftHoldsItsFingerprints) {
  SeenRecord record;
  ASSERT_TRUE(RecordPack(&record, "/r.REP", std::nullopt, kId, kFpA));
  EXPECT_TRUE(AlreadyHolds(record, "/r.REP", kId, kFpA));
  EXPECT_FALSE(AlreadyHolds(record, "/r.REP", kId, kFpB));
  EXPECT_FALSE(AlreadyHolds(record, "/other.REP", kId, kFpA));
  EXPECT_FALSE(AlreadyHolds(record, "/r.REP", std::nullopt, kFpA));
  for (auto change : {&platform::FileIdentity::device, &platform::FileIdentity::inode}) {
    platform::FileIdentity other = kId;
    ++(other.*change);
    EXPECT_FALSE(AlreadyHolds(record, "/r.REP", other, kFpA));
  }
  for (auto change :
       {&platform::FileIdentity::size, &platform::FileIdentity::modifiedNanoseconds}) {
    platform::FileIdentity other = kId;
    ++(other.*change);
    EXPECT_FALSE(AlreadyHolds(record, "/r.REP", other, kFpA));
    // Packed after it was changed: a new record of the one packet.
    platform::FileIdentity packed = other;
    packed.size += 500;
    ASSERT_TRUE(RecordPack(&record, "/r.REP", other, packed, kFpB));
    EXPECT_FALSE(AlreadyHolds(record, "/r.REP", packed, kFpA));
    EXPECT_TRUE(AlreadyHolds(record, "/r.REP", packed, kFpB));
    ASSERT_TRUE(RecordPack(&record, "/r.REP", std::nullopt, kId, kFpA));
  }
}

TEST(FingerprintFile, WholeFileInPieces) {
  test_support::MemoryDisk disk;
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  disk.AddFile("/work/M.DAT", bytes);
  Sha256 whole;
  whole.Update(bytes.data(), bytes.size());
  std::unique_ptr<platform::File> f = disk.Open("M.DAT", platform::OpenMode::kRead);
  ASSERT_TRUE(f);
  EXPECT_EQ(FingerprintFile(*f), Sha256::Hex(whole.Finish()));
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
    std::unique_ptr<platform::File> Open(std::string_view path, platform::OpenMode mode) override {
      Note(path);
      return MemoryDisk::Open(path, mode);
    }
    bool ReplaceFile(std::string_view path, std::string_view contents) override {
      Note(path);
      return MemoryDisk::ReplaceFile(path, contents);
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
