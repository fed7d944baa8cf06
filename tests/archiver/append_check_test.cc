// The check of an appended archive against the archive as it was and the
// bytes appended: what pkzip --append makes passes, and any byte, CRC or
// size that is not what the append should have made is caught.
#include "archiver/append_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archiver/archive_files.h"
#include "archiver/deflate_member.h"
#include "archiver/zip_append.h"
#include "archiver/zip_pack.h"
#include "platform/real_disk.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;
using archive_test::ArchiverTest;
using archive_test::NoiseBytes;
using archive_test::RawZip;
using archive_test::ReadFileText;
using archive_test::WordText;
using archive_test::WriteFileText;

// Overwrites four bytes in place, low byte first, as ZIP headers keep their numbers. The string
// must already reach at + 4, since nothing here makes it longer.
void Put32At(std::string* s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}
// Reads back what Put32At writes, from the top byte down. The cast matters where char is signed: a
// byte of 0x90 would otherwise widen to 0xffffff90 and spoil the bytes above it.
uint32_t Get32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Where a member's local header, directory entry and data are; its name
// first stands in its local header, last in its directory entry.
struct Places {
  size_t local, entry, data;
};
// Works back from the name: 30 fixed bytes stand before it in a local header, 46 in a directory
// entry. The name must be in the archive and must not turn up in data ahead of its local header,
// or the offsets come out wrong without any error.
Places PlacesOf(const std::string& zip, const std::string& name) {
  const size_t local = zip.find(name) - 30;
  // The data starts behind the extra field, whose length is the 16 bit number at 28 of the local
  // header; leaving it out would place a flip too early by that length.
  const size_t extra = static_cast<unsigned char>(zip[local + 28]) |
                       static_cast<unsigned char>(zip[local + 29]) << 8;
  return {local, zip.rfind(name) - 46, local + 30 + name.size() + extra};
}

// Both headers' CRC (at 14 and 16) or size (at 22 and 24) changed alike.
std::string WithField(std::string zip, const std::string& name, size_t localAt, uint32_t delta) {
  const Places p = PlacesOf(zip, name);
  // A directory entry has one more 16 bit field near its start, so the CRC and sizes lie 2 bytes
  // further on than in the local header.
  const size_t entryAt = localAt + 2;
  // The sum wraps at 32 bits, so a delta of ~0u takes one off. Changing both headers keeps them in
  // agreement, which leaves only the data to show that the value is wrong.
  Put32At(&zip, p.local + localAt, Get32At(zip, p.local + localAt) + delta);
  Put32At(&zip, p.entry + entryAt, Get32At(zip, p.entry + entryAt) + delta);
  return zip;
}

// Exclusive or with a set bit changes the byte whatever it was, so a damaged case can never equal
// the sound one by chance.
std::string Flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x40);
  return s;
}

// Builds one sound pair of archives before and after an append, and a second pair for a stored
// member, then derives each case by damaging a copy of one side or the list of appended bytes. The
// check must name the right fault, not just fail.
TEST_F(ArchiverTest, TheAppendCheckPassesTheAppendAndCatchesEveryOtherArchive) {
  // The earlier packet: a message file in pieces, a small HEADERS.DAT, a
  // member nothing goes onto, and a stored one another archiver made.
  const std::string msg = WordText(kPiecesFrom + 77);
  // 19 bytes long; with the 20 of addHeaders the member comes to 39, the two numbers the "nothing
  // appended" case looks for.
  const std::string headers = "[0]\r\nSubject: s\r\n\r\n";
  // The noise hardly compresses, so the added part of the stream is long enough for a flip midway
  // through it to hit new data.
  const std::string addMsg = NoiseBytes(40000) + WordText(90000);
  const std::string addHeaders = "[2a]\r\nSubject: t\r\n\r\n";
  const std::string addNew = WordText(5000);
  const std::string old = root_.path() + "/old";
  fs::create_directory(old);
  WriteFileText(old + "/NODE.MSG", msg);
  WriteFileText(old + "/HEADERS.DAT", headers);
  WriteFileText(old + "/OTHER.DAT", WordText(3000));
  std::string err;
  ASSERT_TRUE(PackDirectory(old, Work("before.zip"), false, &err)) << err;
  WriteFileText(Work("NODE.MSG"), addMsg);
  WriteFileText(Work("HEADERS.DAT"), addHeaders);
  WriteFileText(Work("NEW.DAT"), addNew);
  WriteFileText(Work("STORED.DAT"), "more");
  // AppendToArchive changes the archive it is given, so it works on a copy and before.zip stays as
  // the earlier state to compare with.
  fs::copy_file(Work("before.zip"), Work("after.zip"));
  ASSERT_EQ(AppendToArchive(Work("after.zip"),
                            {{"NODE.MSG", Work("NODE.MSG")},
                             {"HEADERS.DAT", Work("HEADERS.DAT")},
                             {"NEW.DAT", Work("NEW.DAT")}},
                            &err),
            AppendOutcome::kAppended)
      << err;
  const std::string before = ReadFileText(Work("before.zip"));
  const std::string after = ReadFileText(Work("after.zip"));
  const Places node = PlacesOf(after, "NODE.MSG");
  const Places oldNode = PlacesOf(before, "NODE.MSG");
  // The compressed sizes before and after bound the new part of the stream. With 100 before and
  // 300 after, a flip at 100 / 2 = 50 hits earlier data and one at (100 + 300) / 2 = 200 hits the
  // middle of the new.
  const size_t oldCompressed = Get32At(before, oldNode.entry + 20);
  const size_t compressed = Get32At(after, node.entry + 20);
  WriteFileText(Work("stored-before.zip"), RawZip({{"STORED.DAT", "stored data"}}));
  fs::copy_file(Work("stored-before.zip"), Work("stored-after.zip"));
  ASSERT_EQ(AppendToArchive(Work("stored-after.zip"), {{"STORED.DAT", Work("STORED.DAT")}}, &err),
            AppendOutcome::kAppended)
      << err;
  // "stored data" fills offsets 0 to 10 of the member's data and "more" 11 to 14, so the flip at
  // 12 below changes the appended "o".
  const std::string storedAfter = ReadFileText(Work("stored-after.zip"));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"NODE.MSG", addMsg}, {"HEADERS.DAT", addHeaders}, {"NEW.DAT", addNew}};

  struct Case {
    const char* label;
    std::string before;
    std::string after;
    std::vector<std::pair<std::string, std::string>> files;
    const char* fault;  // a piece of the fault, "" when it passes
  };
  // The "cut" case drops 30 bytes because an end record without a comment has 22, so its signature
  // goes too. In "a new member missing" the archive is sound and the list leaves out NEW.DAT.
  const Case cases[] = {
      {"as appended", before, after, files, ""},
      {"stored, as appended",
       ReadFileText(Work("stored-before.zip")),
       storedAfter,
       {{"STORED.DAT", "more"}},
       ""},
      {"stored, a new byte changed",
       ReadFileText(Work("stored-before.zip")),
       Flipped(storedAfter, PlacesOf(storedAfter, "STORED.DAT").data + 12),
       {{"STORED.DAT", "more"}},
       "does not end in the appended bytes"},
      {"an earlier byte changed", before, Flipped(after, node.data + oldCompressed / 2), files,
       "its earlier data changed"},
      {"the earlier packet's byte changed", Flipped(before, oldNode.data + 5), after, files,
       "its earlier data changed"},
      {"a new byte changed", before, Flipped(after, node.data + (oldCompressed + compressed) / 2),
       files, "does not end in the appended bytes"},
      {"a wrong CRC", before, WithField(after, "NODE.MSG", 14, 1), files, "a wrong CRC"},
      {"a new member's wrong CRC", before, WithField(after, "NEW.DAT", 14, 1), files,
       "a wrong CRC"},
      {"a size one short", before, WithField(after, "NODE.MSG", 22, ~0u), files, "NODE.MSG: of "},
      {"a size one over", before, WithField(after, "HEADERS.DAT", 22, 1), files,
       "HEADERS.DAT: of "},
      {"only the local header's CRC", before,
       Flipped(after, PlacesOf(after, "NODE.MSG").local + 14), files, "its local header"},
      // Copied as it was: its headers are the earlier packet's business.
      {"a member nothing went onto, its headers disagreeing as before",
       Flipped(before, PlacesOf(before, "OTHER.DAT").local + 14),
       Flipped(after, PlacesOf(after, "OTHER.DAT").local + 14), files, ""},
      {"a member nothing went onto changed", before,
       Flipped(after, PlacesOf(after, "OTHER.DAT").data + 3), files, "OTHER.DAT: changed"},
      {"other bytes were appended",
       before,
       after,
       {{"NODE.MSG", Flipped(addMsg, 7)}, {"HEADERS.DAT", addHeaders}, {"NEW.DAT", addNew}},
       "NODE.MSG: does not end in the appended bytes"},
      {"nothing appended", before, before, files, ": of 19 bytes, not 39"},
      {"a new member missing",
       before,
       after,
       {{"NODE.MSG", addMsg}, {"HEADERS.DAT", addHeaders}},
       "neither there nor added"},
      {"cut", before, after.substr(0, after.size() - 30), files, "no end record"},
  };
  platform::RealDisk disk(work_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFileText(Work("b"), c.before);
    WriteFileText(Work("a"), c.after);
    std::unique_ptr<platform::File> b = disk.Open(Work("b"), platform::OpenMode::kRead);
    std::unique_ptr<platform::File> a = disk.Open(Work("a"), platform::OpenMode::kRead);
    ASSERT_TRUE(b && a);
    // Owns the files that `appended` only points to, so it has to outlive the check. Growing the
    // vector moves the owners, not the files, and the pointers stay good.
    std::vector<std::unique_ptr<platform::File>> opened;
    std::vector<AppendedBytes> appended;
    for (const auto& [name, bytes] : c.files) {
      WriteFileText(Work("add-" + name), bytes);
      opened.push_back(disk.Open(Work("add-" + name), platform::OpenMode::kRead));
      appended.push_back({name, opened.back().get()});
    }
    std::vector<ArchiveMember> members;
    const std::string fault = AppendedArchiveFault(*b, *a, appended, &members);
    // A passing case needs its own comparison: find("") succeeds in any text, so the search below
    // would accept every fault.
    if (*c.fault == '\0') {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    }
  }
}

}  // namespace
}  // namespace velk::archiver
