// The REP guard's table: the decision alone, row by row, and rows of it
// through whole runs on MemoryDisk, each from a record and the files a run
// ended midway left.
#include "converter/rep_guard.h"

#include <gtest/gtest.h>

#include "common/fingerprint.h"
#include "converter/conversion_fixture.h"
#include "converter/qwk_maker.h"

namespace velk::converter {
namespace {

// Checks the REP guard at three depths: DecideGuard as a bare table, the functions that read its
// inputs from the seen record and the packet's identity, and whole converter runs over an
// in-memory disk. The unit tests need no disk at all, since they hand in identities and records
// directly. The run tests first let a real run write the packet and its record, then edit both
// into what an interrupted run leaves, and judge the next run by its exit level, message count,
// files and log. The later tests lose or refuse writes of the record itself.
const std::string kFpA = "XXH128 " + std::string(32, 'a');
const std::string kFpB = "XXH128 " + std::string(32, 'b');
// The negative time is deliberate cover: this identity goes through the record's text and back in
// the settling test, so a sign lost in writing or parsing would show there.
const platform::FileIdentity kId{.device = 8, .inode = 42, .size = 1000, .modifiedNanoseconds = -5};

// Answers whether a run would take the packet as already holding fp. Two things must agree: an
// entry for the path that fits the packet's current identity, and the fingerprint within that
// entry. Without a fitting entry the answer is false, whatever the fingerprint.
bool Holds(const common::SeenRecord& record, std::string_view path,
           const std::optional<platform::FileIdentity>& current, const std::string& fp) {
  const common::RepRecord* rep = common::HoldingRecord(record, path, current);
  return rep != nullptr && common::AlreadyHolds(*rep, fp);
}

using M = GuardMoment;
using R = RecordState;
using P = PacketOnDisk;
using S = GuardStep;

// Compares each listed combination of moment, record, packet and copy with the full action
// expected, so a change to one row of the guard shows up as that row and no other.
TEST(RepGuard, TableDecidesEachRow) {
  struct Row {
    M when;
    R record;
    P packet;
    bool copy;
    // Written in the rows as step, sweepLeftovers, removeCopy. Rows that give the step alone
    // expect both flags at the struct's defaults.
    GuardAction action;
  };
  // The copy flag can turn a row: a pending pack over a packet that is now gone gives kPutBackCopy
  // when a copy exists, but kDropIntent when there is none to restore. The moment matters too: a
  // pending pack with a changed packet counts as packed both at the start and after the pack, yet
  // leftovers are swept only at the start.
  const Row rows[] = {
      // At the start of a run.
      {M::kStartOfRun, R::kNoRecord, P::kGone, true, {S::kPutBackUnexplained, true, false}},
      {M::kStartOfRun, R::kNoRecord, P::kAsBefore, true, {S::kWarnUnexplained, true, false}},
      {M::kStartOfRun, R::kNoRecord, P::kAsBefore, false, {S::kNothing, true, false}},
      {M::kStartOfRun, R::kNoPack, P::kAsBefore, true, {S::kNothing, false, false}},
      {M::kStartOfRun, R::kNoPack, P::kGone, false, {S::kNothing, false, false}},
      {M::kStartOfRun, R::kPendingOverPacket, P::kChanged, true, {S::kCountAsPacked, true, true}},
      {M::kStartOfRun, R::kPendingOverPacket, P::kAsBefore, true, {S::kDropIntent, true, true}},
      {M::kStartOfRun, R::kPendingOverPacket, P::kGone, true, {S::kPutBackCopy, true, false}},
      {M::kStartOfRun, R::kPendingOverPacket, P::kGone, false, {S::kDropIntent, true, true}},
      {M::kStartOfRun, R::kPendingNoPacket, P::kChanged, false, {S::kCountAsPacked, true, true}},
      {M::kStartOfRun, R::kPendingNoPacket, P::kGone, true, {S::kDropIntent, true, true}},
      {M::kStartOfRun, R::kFailedOverPacket, P::kChanged, true, {S::kPutBackCopy, true, false}},
      {M::kStartOfRun, R::kFailedOverPacket, P::kAsBefore, true, {S::kPutBackCopy, true, false}},
      {M::kStartOfRun, R::kFailedOverPacket, P::kGone, true, {S::kPutBackCopy, true, false}},
      {M::kStartOfRun, R::kFailedOverPacket, P::kChanged, false, {S::kDropIntent, true, true}},
      {M::kStartOfRun, R::kFailedNoPacket, P::kChanged, false, {S::kDeleteMadePacket, true, true}},
      {M::kStartOfRun, R::kFailedNoPacket, P::kGone, false, {S::kDeleteMadePacket, true, true}},
      // Before a pack.
      {M::kBeforePack, R::kNoPack, P::kAsBefore, false, {S::kPack}},
      {M::kBeforePack, R::kNoRecord, P::kGone, false, {S::kPack}},
      {M::kBeforePack, R::kNoPack, P::kAsBefore, true, {S::kRefuseUnexplained}},
      {M::kBeforePack, R::kNoRecord, P::kGone, true, {S::kRefuseUnexplained}},
      {M::kBeforePack, R::kFailedOverPacket, P::kChanged, true, {S::kRefuseCopyNotBack}},
      {M::kBeforePack, R::kPendingOverPacket, P::kAsBefore, true, {S::kRefuseCopyNotBack}},
      // After the pack command.
      {M::kAfterPack, R::kPendingOverPacket, P::kChanged, true, {S::kCountAsPacked, false, true}},
      {M::kAfterPack, R::kPendingNoPacket, P::kChanged, false, {S::kCountAsPacked, false, true}},
      {M::kAfterPack, R::kPendingOverPacket, P::kAsBefore, true, {S::kDropIntent, true, true}},
      {M::kAfterPack, R::kPendingNoPacket, P::kGone, false, {S::kDropIntent, true, true}},
      {M::kAfterPack, R::kFailedOverPacket, P::kChanged, true, {S::kPutBackCopy, true, false}},
      {M::kAfterPack, R::kFailedOverPacket, P::kGone, true, {S::kPutBackCopy, true, false}},
      {M::kAfterPack, R::kFailedNoPacket, P::kChanged, false, {S::kDeleteMadePacket, true, true}},
  };
  for (const Row& r : rows) {
    // The enums have no text form, so a failing row is named by their numbers, in the order the
    // enumerators are declared.
    SCOPED_TRACE(::testing::Message() << "moment " << static_cast<int>(r.when) << ", record "
                                      << static_cast<int>(r.record) << ", packet "
                                      << static_cast<int>(r.packet) << ", copy " << r.copy);
    const GuardAction got = DecideGuard(r.when, r.record, {r.packet, r.copy});
    EXPECT_EQ(static_cast<int>(got.step), static_cast<int>(r.action.step));
    EXPECT_EQ(got.sweepLeftovers, r.action.sweepLeftovers);
    EXPECT_EQ(got.removeCopy, r.action.removeCopy);
  }
  // Over every case: a copy no record explains is never removed, and one
  // being put back is never removed either.
  for (M when : {M::kStartOfRun, M::kBeforePack, M::kAfterPack}) {
    // Walks all 3 x 6 x 3 = 54 combinations, including those the table above leaves out, such as
    // kAfterPack with kNoRecord. The rules here must hold even for cases no run is expected to
    // reach.
    for (R record : {R::kNoRecord, R::kNoPack, R::kPendingOverPacket, R::kPendingNoPacket,
                     R::kFailedOverPacket, R::kFailedNoPacket}) {
      for (P packet : {P::kGone, P::kAsBefore, P::kChanged}) {
        // The copy is always present here, since the rules are about not losing one that exists.
        const GuardAction a = DecideGuard(when, record, {packet, true});
        SCOPED_TRACE(::testing::Message()
                     << static_cast<int>(when) << " " << static_cast<int>(record) << " "
                     << static_cast<int>(packet));
        if (record == R::kNoRecord || record == R::kNoPack) {
          // An unexplained copy may be the last good state of the packet, so the guard may warn,
          // refuse or restore, but must leave the file where it is.
          EXPECT_FALSE(a.removeCopy);
        }
        if (a.step == S::kPutBackCopy || a.step == S::kPutBackUnexplained) {
          // Removing the copy in the same action that restores it would lose the packet if the
          // restore failed.
          EXPECT_FALSE(a.removeCopy);
        }
        // Only a pack with a copy of the packet as it was can be put back.
        if (record == R::kPendingNoPacket || record == R::kFailedNoPacket) {
          // With no packet before the pack there was nothing to copy, so a copy found now cannot
          // be what that pack set aside.
          EXPECT_NE(a.step, S::kPutBackCopy);
        }
      }
    }
  }
}

// Follows one record through its states: packed, then intent written, then marked failed. Failing
// a pack must keep the distinction between a packet that was there before and none, since the
// table restores in the first case and deletes in the second.
TEST(RepGuard, RecordStateAndPacketAreReadFromTheRecord) {
  common::SeenRecord record;
  ASSERT_TRUE(common::RecordPack(&record, "/r.REP", std::nullopt, kId, kFpA));
  EXPECT_EQ(RecordStateOf(record, false, "/other.REP"), R::kNoRecord);
  EXPECT_EQ(RecordStateOf(record, true, "/r.REP"), R::kNoPack);
  // The intent carries the identity the packet had before the pack. Here it is kId, which makes
  // the state kPendingOverPacket; the nullopt given for /n.REP below makes it kPendingNoPacket.
  ASSERT_TRUE(common::RecordIntent(&record, "/r.REP", kId, kFpB));
  EXPECT_EQ(RecordStateOf(record, true, "/r.REP"), R::kPendingOverPacket);
  common::MarkPackFailed(&record, "/r.REP");
  EXPECT_EQ(RecordStateOf(record, true, "/r.REP"), R::kFailedOverPacket);
  ASSERT_TRUE(common::RecordIntent(&record, "/n.REP", std::nullopt, kFpB));
  EXPECT_EQ(RecordStateOf(record, true, "/n.REP"), R::kPendingNoPacket);
  common::MarkPackFailed(&record, "/n.REP");
  EXPECT_EQ(RecordStateOf(record, true, "/n.REP"), R::kFailedNoPacket);

  platform::FileIdentity later = kId;
  // One nanosecond is enough to count as changed: identities are compared exactly, with no
  // tolerance for near times.
  later.modifiedNanoseconds += 1;
  const common::PendingPack over{kId, kFpA}, none{std::nullopt, kFpA};
  EXPECT_EQ(PacketAgainst(over, kId), P::kAsBefore);
  EXPECT_EQ(PacketAgainst(over, later), P::kChanged);
  EXPECT_EQ(PacketAgainst(over, std::nullopt), P::kGone);
  // When no packet existed before, any packet found now is new, so even kId reads as kChanged here
  // while it reads as kAsBefore against an intent that names it.
  EXPECT_EQ(PacketAgainst(none, kId), P::kChanged);
  EXPECT_EQ(PacketAgainst(none, std::nullopt), P::kGone);
  // Without a pending pack there is nothing to compare with, so the packet counts as it was.
  EXPECT_EQ(PacketAgainst(std::nullopt, kId), P::kAsBefore);
}

// The intent written before a pack, and what the next run makes of it.
TEST(RepGuard, PendingPackIsSettledByTheRepPacketsIdentity) {
  // Two ways to differ from kId: another size stands for the same packet rewritten, another inode
  // for a separate packet that the settling must leave alone.
  platform::FileIdentity later = kId;
  later.size = 2000;
  platform::FileIdentity other = kId;
  other.inode = 43;
  struct Case {
    const char* name;
    std::optional<platform::FileIdentity> before, now;
    bool packed;
  };
  // In each case packed is true exactly when a packet exists now and its identity differs from the
  // one before. An unchanged packet and a missing one both mean that the pack did not take effect.
  for (const Case& c :
       {Case{"packed over the earlier packet", kId, later, true},
        Case{"packed, no packet before", std::nullopt, later, true},
        Case{"packet unchanged", kId, kId, false}, Case{"packet gone", kId, std::nullopt, false},
        Case{"never packed", std::nullopt, std::nullopt, false}}) {
    SCOPED_TRACE(c.name);
    common::SeenRecord record;
    ASSERT_TRUE(common::RecordPack(&record, "/node/NODEPKT.REP", std::nullopt, kId, kFpB));
    ASSERT_TRUE(common::RecordPack(&record, "/host/HOSTPKT.REP", std::nullopt, other, kFpB));
    ASSERT_TRUE(common::RecordIntent(&record, "/node/NODEPKT.REP", c.before, kFpA));
    // The intent goes through the record's text, as a run ended by a kill
    // leaves it.
    record = common::ParseSeenRecord(common::SeenRecordText(record));
    // The node packet was recorded before the host packet, yet its entry is last once the intent
    // is written. Checking back() relies on that order.
    ASSERT_TRUE(record.reps.back().pending.has_value());
    EXPECT_EQ(record.reps.back().pending->before, c.before);
    // The callback supplies the current identity for each path asked about. True tells the caller
    // that the record changed and has to be written.
    EXPECT_TRUE(SettlePending(&record, [&](const std::string& path) {
      return path == "/node/NODEPKT.REP" ? c.now : std::optional<platform::FileIdentity>(other);
    }));
    EXPECT_EQ(Holds(record, "/node/NODEPKT.REP", c.now, kFpA), c.packed);
    // What the packet held before counts only while it is as velk left it.
    EXPECT_EQ(Holds(record, "/node/NODEPKT.REP", c.now, kFpB),
              c.now == kId || (c.packed && c.before == kId));
    EXPECT_TRUE(Holds(record, "/host/HOSTPKT.REP", other, kFpB));
    for (const common::RepRecord& r : record.reps) EXPECT_FALSE(r.pending.has_value());
    // A second settling finds no intent and reports no change, even though this callback claims
    // that every packet is gone. Settled entries are not judged again.
    EXPECT_FALSE(SettlePending(&record, [](const std::string&) { return std::nullopt; }));
  }
}

}  // namespace
}  // namespace velk::converter

namespace velk::test_support {
namespace {

const std::string kAll1(64, '\x01');

// Rows of the table through whole runs: an earlier run packed one message
// into the REP packet; then the record and the files are left as a run
// ended midway (or a sysop) leaves them, and the next run converts "hello".
class RepGuardRunTest : public ConversionTest {
 protected:
  static constexpr const char* kRep = "/node/NODEPKT.REP";
  // Kept in the packet's own directory under a hidden name. The refusal line expected in the log
  // below spells out this same path, so the two must change together.
  static constexpr const char* kKept = "/node/.NODEPKT.REP.velk-keep.tmp";
  static constexpr const char* kLeftover = "/node/.NODEPKT.REP.pkzip-0123abcd-0.tmp";

  std::string Messages(const std::string& text) {
    // Conference 7 belongs to the pair {5, 7} that each test configures, so the message is
    // converted and not left out.
    return MessagesDat({{.conference = 7, .text = text}});
  }
  void InboundPacket(const std::string& text) {
    Packet('I', {{"MESSAGES.DAT", Messages(text)}, {"NETFLAGS.DAT", kAll1}});
  }
  size_t RepMessages() {
    const std::string msg = RepMsg('I');
    // Takes the count from the size: one block of 128 bytes, then 256 for each message, which is a
    // header block and one text block. So 640 bytes give (640 - 128) / 256 = 2. It holds only for
    // texts short enough for a single block. The check on 128 keeps the unsigned subtraction from
    // wrapping when there is no readable packet.
    return msg.size() < 128 ? 0 : (msg.size() - 128) / 256;
  }
  bool LogHas(const std::string& text) {
    for (const std::string& line : Log()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(RepGuardRunTest, TheNextRunDoesWhatTheTableSays) {
  // kNone keeps the clean record the first run wrote, while kNoRecord deletes the file. The other
  // four add an intent to it.
  enum class Pending {
    kNone,
    kNoRecord,
    kOverPacket,
    kNoPacket,
    kFailedOverPacket,
    kFailedNoPacket
  };
  enum class Packet { kAsBefore, kChanged, kGone, kHalf };  // kHalf: what a failed pack left
  struct Row {
    const char* name;
    Pending record;
    Packet packet;
    bool copy;
    const char* renameFails;  // the system's reason, or nullptr
    // What the next run does.
    int level;
    size_t messages;  // in the REP packet after it
    bool copyStays;
    // Whether the record still holds the intent afterwards. It stays only where the copy could not
    // be put back, so that a later run can try again.
    bool pendingStays;
    const char* line;  // in its log, or ""
  };
  // Message counts tell the outcomes apart. 2 means "earlier" survived and "hello" was added. 1
  // means that "hello" was taken as packed already, was packed alone, or was refused. 0 belongs to
  // the row where the damaged packet stays in place because the rename fails.
  const Row rows[] = {
      {"pending, packet changed: counts as packed", Pending::kOverPacket, Packet::kChanged, true,
       nullptr, 0, 1, false, false, "This packet is already in C:\\NODE\\NODEPKT.REP"},
      {"pending, packet as before: never packed", Pending::kOverPacket, Packet::kAsBefore, true,
       nullptr, 0, 2, false, false, ""},
      {"pending, packet gone: the copy goes back", Pending::kOverPacket, Packet::kGone, true,
       nullptr, 0, 2, false, false, ""},
      {"pending, packet gone, no copy", Pending::kOverPacket, Packet::kGone, false, nullptr, 0, 1,
       false, false, ""},
      {"pending with no packet before, one there", Pending::kNoPacket, Packet::kChanged, false,
       nullptr, 0, 1, false, false, "This packet is already in"},
      {"failed, damaged packet: the copy goes back", Pending::kFailedOverPacket, Packet::kHalf,
       true, nullptr, 0, 2, false, false, ""},
      {"failed, the copy cannot go back", Pending::kFailedOverPacket, Packet::kHalf, true,
       "Permission denied", 1, 0, true, true,
       "ERROR -- /node/NODEPKT.REP cannot be put back; it is kept as "
       "/node/.NODEPKT.REP.velk-keep.tmp. Permission denied."},
      {"failed with no packet before: what it left goes", Pending::kFailedNoPacket, Packet::kHalf,
       false, nullptr, 0, 1, false, false, ""},
      {"no record, packet gone: the copy goes back", Pending::kNoRecord, Packet::kGone, true,
       nullptr, 0, 2, false, false, "was missing: put back from"},
      {"no record, a copy beside the packet", Pending::kNoRecord, Packet::kAsBefore, true, nullptr,
       1, 1, true, false, "no record says it is stale"},
      {"clean record, a copy beside the packet", Pending::kNone, Packet::kAsBefore, true, nullptr,
       1, 1, true, false, "no record says it is stale"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fresh();
    Config({{5, 7}});
    InboundPacket("earlier");
    // A real run makes the packet and its record, so the rows start from the program's own format
    // and only the intent is added by hand.
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    // Contents and identity are taken before anything is altered: the copy must hold these bytes,
    // and the intent must name this identity.
    const std::string earlier = disk_.Contents(kRep);
    const std::optional<platform::FileIdentity> id = disk_.Identity(kRep);
    ASSERT_TRUE(id.has_value());
    // The intent of packing "hello", as the record keeps it.
    common::Fingerprint fp;
    const std::string hello = Messages("hello");
    // The fingerprint is over the unpacked message file, not the archive. It has to equal what the
    // next run works out for "hello", or the row that counts the pack as done would append the
    // message again.
    fp.Update(hello.data(), hello.size());
    std::string record = disk_.Contents("/work/VELKSEEN.DAT");
    const bool failed =
        r.record == Pending::kFailedOverPacket || r.record == Pending::kFailedNoPacket;
    const bool over = r.record == Pending::kOverPacket || r.record == Pending::kFailedOverPacket;
    if (r.record != Pending::kNone && r.record != Pending::kNoRecord) {
      // Device, inode, size and time in that order, or NONE when the pack began with no packet in
      // place.
      const std::string before =
          over ? std::to_string(id->device) + " " + std::to_string(id->inode) + " " +
                     std::to_string(id->size) + " " + std::to_string(id->modifiedNanoseconds)
               : "NONE";
      // The line goes in just before the closing END, and so belongs to the last entry, the only
      // REP packet this record has. A failed pack over no packet reads "PENDING FAILED NONE" and
      // then the fingerprint.
      record.insert(record.rfind("END\n"), "PENDING " + std::string(failed ? "FAILED " : "") +
                                               before + " " + fp.Text() + "\n");
    }
    disk_.AddFile("/work/VELKSEEN.DAT", record);
    if (r.record == Pending::kNoRecord) {
      ASSERT_TRUE(disk_.DeleteFile("/work/VELKSEEN.DAT"));
    }
    // The copy holds the bytes from before the tampering below, so putting it back restores a
    // packet that can be read again.
    if (r.copy) disk_.AddFile(kKept, earlier);
    switch (r.packet) {
      case Packet::kAsBefore:
        break;
      case Packet::kChanged:
        disk_.AddFile(kRep, earlier);  // the same bytes, written again: another identity
        break;
      case Packet::kGone:
        ASSERT_TRUE(disk_.DeleteFile(kRep));
        // The fixture's entry for the archive goes together with the file, so that the two do not
        // disagree about what is there.
        archives_.erase(kRep);
        break;
      case Packet::kHalf:
        disk_.AddFile(kRep, "half an archive");
        archives_.erase(kRep);
        break;
    }
    // A killed pkzip's file, which every row with a pack cut off sweeps.
    const bool swept = r.record != Pending::kNone;
    disk_.AddFile(kLeftover, "x");
    InboundPacket("hello");
    // The choice between reason and empty text keeps a null pointer from being turned into a
    // string.
    disk_.FailRenames(r.renameFails != nullptr, r.renameFails ? r.renameFails : "");
    EXPECT_EQ(Run({"HOSTPKT", "I"}), r.level);
    disk_.FailRenames(false);
    EXPECT_EQ(RepMessages(), r.messages);
    EXPECT_EQ(disk_.HasFile(kKept), r.copyStays);
    if (r.copyStays) {
      EXPECT_EQ(disk_.Contents(kKept), earlier);
    }
    // Only the row with the clean record keeps the stray file: the table gives kNoPack no sweep at
    // the start, whereas a missing record does get one.
    EXPECT_EQ(disk_.HasFile(kLeftover), !swept);
    EXPECT_EQ(disk_.Contents("/work/VELKSEEN.DAT").find("PENDING") != std::string::npos,
              r.pendingStays);
    if (*r.line != '\0') {
      EXPECT_TRUE(LogHas(r.line)) << ::testing::PrintToString(Log());
    }
    if (r.messages == 2) {
      // The packet as it was, with the new message behind its own.
      EXPECT_NE(RepMsg('I').find("earlier"), std::string::npos);
    }
  }
}

// A good pack's record is written without waiting for its rename: a crash
// that loses it leaves the intent, from which the next run counts the pack
// as packed and never packs the packet twice. The record of a pack that
// failed, and the next run's settling, wait for the disk.
TEST_F(RepGuardRunTest, ACrashThatLosesAGoodPacksRecordLeavesTheIntentInItsPlace) {
  Fresh();
  Config({{5, 7}});
  InboundPacket("hello");
  ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
  ASSERT_EQ(RepMessages(), 1u);
  // The record as the good pack leaves it, kept to compare with what the settling run writes
  // later.
  const std::string packed = disk_.Contents("/work/VELKSEEN.DAT");
  // Stands for the crash: replacements not yet forced to disk are undone, and the older text with
  // the intent comes back.
  disk_.LoseUndurableReplaces();
  const std::string intent = disk_.Contents("/work/VELKSEEN.DAT");
  EXPECT_NE(intent.find("PENDING"), std::string::npos) << intent;
  InboundPacket("hello");
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 0);
  EXPECT_EQ(RepMessages(), 1u);
  EXPECT_TRUE(LogHas("This packet is already in")) << ::testing::PrintToString(Log());
  // The same loss again, now after the settling run. The record must come through unchanged and
  // equal the one the good pack wrote, which shows that settling waited for the disk and rebuilt
  // the same entry.
  disk_.LoseUndurableReplaces();
  EXPECT_EQ(disk_.Contents("/work/VELKSEEN.DAT"), packed);

  // A pack whose packet does not read back.
  reader_ = [](platform::File&, std::vector<archiver::ArchiveMember>*, std::string* err) {
    *err = "cut short";
    return false;
  };
  InboundPacket("another");
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  // A failed pack's record must survive the loss at once: without the failure mark, the next run
  // could take the changed packet for a good one.
  const std::string failed = disk_.Contents("/work/VELKSEEN.DAT");
  disk_.LoseUndurableReplaces();
  EXPECT_EQ(disk_.Contents("/work/VELKSEEN.DAT"), failed);
  EXPECT_EQ(RepMessages(), 1u);
}

// A record that cannot be written names the system's reason and the native
// path: before the pack nothing is packed, after it the pack stands.
TEST_F(RepGuardRunTest, RecordLinesGiveTheSystemsReason) {
  const std::string why = " No space left on device (/work/VELKSEEN.DAT).";
  for (bool duringPack : {false, true}) {
    SCOPED_TRACE(duringPack ? "after the pack" : "before the pack");
    Fresh();
    Config({{5, 7}});
    InboundPacket("earlier");
    ASSERT_EQ(Run({"HOSTPKT", "I"}), 0);
    InboundPacket("hello");
    errors_.lines.clear();
    FakeRunner runner;
    // Wraps the fixture's runner so that writes begin to fail only when PKZIP starts. The intent
    // is written before that and goes through; the record after the pack is the first write to
    // fail.
    runner.SetAction([&](const platform::Command& cmd, const std::string& cwd) {
      if (duringPack && cmd.programWords[0] == "PKZIP") {
        disk_.FailWritesTo("/work/VELKSEEN.DAT", "No space left on device");
      }
      return runner_.Run(cmd, cwd);
    });
    if (!duringPack) disk_.FailWritesTo("/work/VELKSEEN.DAT", "No space left on device");
    // Built by hand because the fixture's Run would use its own runner and pass by the wrapper.
    platform::Platform p{disk_, runner, screen_, keyboard_, painter_, clock_, nullptr, errors_};
    const int level = converter::RunConverter(p, {"HOSTPKT", "I"}, PackedAsWritten(disk_));
    disk_.FailWritesTo("");
    // Neither case leaves a copy behind: in the first nothing was packed, and in the second the
    // pack is good and the copy has served its purpose.
    EXPECT_FALSE(disk_.HasFile(kKept));
    if (!duringPack) {
      EXPECT_EQ(level, 1);
      EXPECT_EQ(RepMessages(), 1u);
      EXPECT_TRUE(LogHas("ERROR -- VELKSEEN.DAT cannot be written: nothing packed." + why));
      continue;
    }
    // The pack is kept and the level stays 0, because the messages are in the packet. What is lost
    // is the knowledge that they are, hence the warning about a second run.
    EXPECT_EQ(level, 0);
    EXPECT_EQ(RepMessages(), 2u);
    EXPECT_TRUE(
        LogHas("WARNING -- VELKSEEN.DAT cannot be written: a second run of this packet "
               "would append it again." +
               why));
    // Standard error words the same failure its own way and ends without the period, so the last
    // character of the reason is cut off.
    EXPECT_EQ(errors_.Text(),
              "velk: VELKSEEN.DAT: cannot be written:" + why.substr(0, why.size() - 1) + "\n");
  }
}

}  // namespace
}  // namespace velk::test_support
