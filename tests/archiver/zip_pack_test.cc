// Packing on the real file system, in fresh directories.
#include "archiver/zip_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "archiver/archive_files.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;
using archive_test::ArchiverTest;
using archive_test::ListDir;
using archive_test::MakeArchive;
using archive_test::NoiseBytes;
using archive_test::ReadFileText;
using archive_test::ReadMembers;
using archive_test::WriteFileText;
using Members = std::vector<std::pair<std::string, std::string>>;

// Packs a fresh work directory with PackDirectory and reads the result back, so the checks rest on
// members, notes and directory listings. The archive lies either inside the work directory, where
// it must not pack itself, or in outside_, where an old archive may be merged or damaged. The
// third argument turns on moving, which deletes the packed files after success. On failure the old
// archive, its directory and the source files have to be as they were.
TEST_F(ArchiverTest, PackTakesTheRegularFilesOfTheDirectoryOnly) {
  WriteFileText(Work("MESSAGES.DAT"), std::string(5000, 'm'));
  WriteFileText(Work("control.dat"), "ctl\r\n");
  // The escape ends at "m", which is no hex digit; a letter from a to f there would be read as
  // part of it.
  WriteFileText(Work("\x84mpty"), "");
  fs::create_directory(Work("SUB"));
  WriteFileText(Work("SUB/INNER.DAT"), "inner");
  WriteFileText(outside_ + "/target", "linked");
  fs::create_symlink(outside_ + "/target", Work("LINK.DAT"));
  fs::create_symlink(outside_ + "/missing", Work("DANGLING"));
  std::string err;
  std::vector<std::string> notes;
  ASSERT_TRUE(PackDirectory(work_, Work("REP.QWK"), false, &err, &notes)) << err;
  // The order counts too: new files go in by byte order of their names, capitals before small
  // letters and the byte 0x84 last.
  EXPECT_EQ(ReadMembers(Work("REP.QWK")), (Members{{"MESSAGES.DAT", std::string(5000, 'm')},
                                                   {"control.dat", "ctl\r\n"},
                                                   {"\x84mpty", ""}}));
  // A link is left out, whatever it points to, and said so.
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes,
            (std::vector<std::string>{"DANGLING: a link, left out", "LINK.DAT: a link, left out"}));
  // Packing again leaves the archive itself out, and no temporary file behind.
  ASSERT_TRUE(PackDirectory(work_, Work("REP.QWK"), false, &err)) << err;
  // Three again, not six: members of the first run are replaced by the files of the same names.
  EXPECT_EQ(ReadMembers(Work("REP.QWK")).size(), 3u);
  EXPECT_EQ(ListDir(work_),
            (std::vector<std::string>{"DANGLING", "LINK.DAT", "MESSAGES.DAT", "REP.QWK", "SUB",
                                      "control.dat", "\x84mpty"}));
}

TEST_F(ArchiverTest, PackKeepsThePlainOldFilesAndReplacesCaseBlind) {
  std::string rep = outside_ + "/rep.qwk";
  // A folder part, a step up, a drive letter, a directory entry and a link each keep a member from
  // being plain. MESSAGES.DAT is plain but gives way to messages.dat.
  ASSERT_TRUE(MakeArchive(rep, {{"MESSAGES.DAT", "old messages"},
                                {"CONTROL.DAT", "kept"},
                                {"sub/messages.dat", "a path"},
                                {"../UP.DAT", "a way out"},
                                {"C:DRIVE.DAT", "a drive"},
                                {"NOTES", "", AE_IFDIR},
                                {"LINK.DAT", "", AE_IFLNK, "/etc/passwd"},
                                {"ZZZ.DAT", "kept too"}}));
  WriteFileText(Work("messages.dat"), "new messages");
  WriteFileText(Work("NODE.MSG"), "node");
  std::string err;
  std::vector<std::string> notes;
  ASSERT_TRUE(PackDirectory(work_, rep, false, &err, &notes)) << err;
  // Kept members come first in their old order, then the new files by byte order, so NODE.MSG goes
  // before messages.dat.
  EXPECT_EQ(ReadMembers(rep), (Members{{"CONTROL.DAT", "kept"},
                                       {"ZZZ.DAT", "kept too"},
                                       {"NODE.MSG", "node"},
                                       {"messages.dat", "new messages"}}));
  std::vector<std::string> expected;
  for (const char* m : {"sub/messages.dat", "../UP.DAT", "C:DRIVE.DAT", "NOTES/", "LINK.DAT"}) {
    expected.push_back(rep + ": " + m + ": not a plain file, left out");
  }
  // Compared unsorted, so the notes have to follow the order of the old archive. The replaced
  // MESSAGES.DAT gets none.
  EXPECT_EQ(notes, expected);
}

TEST_F(ArchiverTest, MoveDeletesThePackedFilesOnceTheArchiveIsInPlace) {
  WriteFileText(Work("A.DAT"), "a");
  WriteFileText(Work("B.DAT"), "b");
  fs::create_directory(Work("KEEPDIR"));
  WriteFileText(outside_ + "/target", "linked");
  fs::create_symlink(outside_ + "/target", Work("LINK"));
  std::string err;
  ASSERT_TRUE(PackDirectory(work_, Work("OUT.ZIP"), true, &err)) << err;
  // The link was not packed, so it stays, and so does what it points to.
  EXPECT_EQ(ListDir(work_), (std::vector<std::string>{"KEEPDIR", "LINK", "OUT.ZIP"}));
  EXPECT_EQ(ReadMembers(Work("OUT.ZIP")), (Members{{"A.DAT", "a"}, {"B.DAT", "b"}}));
  EXPECT_EQ(ReadFileText(outside_ + "/target"), "linked");
}

TEST_F(ArchiverTest, FailedPackLeavesTheOldArchiveAndTheFiles) {
  std::string good = outside_ + "/good.zip";
  ASSERT_TRUE(MakeArchive(good, {{"OLD.DAT", NoiseBytes(20000)}}));
  std::string goodBytes = ReadFileText(good);
  std::string corrupt = goodBytes;
  // Offset 5000 must lie within the archive, which 20000 bytes of noise keep long enough as they
  // hardly compress. XOR with a non-zero value is certain to change the byte; a fixed value might
  // equal the old one.
  corrupt[5000] = static_cast<char>(corrupt[5000] ^ 0x55);
  struct Case {
    const char* label;
    std::string oldBytes;  // written to the archive path first; empty: none
    std::string archive;   // relative to outside_
    bool makeFiles;
  };
  for (const Case& c : {Case{"garbage", "this is no archive at all", "rep.qwk", true},
                        Case{"corrupt member data", corrupt, "rep.qwk", true},
                        Case{"truncated", goodBytes.substr(0, 60), "rep.qwk", true},
                        Case{"directory missing", "", "nodir/rep.qwk", true},
                        Case{"nothing to pack", goodBytes, "rep.qwk", false}}) {
    SCOPED_TRACE(c.label);
    // Each case starts from an empty directory and no rep.qwk; fs::remove just returns false when
    // the file is absent.
    fs::remove_all(work_);
    fs::create_directory(work_);
    fs::remove(outside_ + "/rep.qwk");
    if (c.makeFiles) {
      // OLD.DAT is kept from the old archive, so its damage is met.
      WriteFileText(Work("NEW.DAT"), "new");
      WriteFileText(Work("OTHER.DAT"), "other");
    }
    std::string archive = outside_ + "/" + c.archive;
    if (!c.oldBytes.empty()) WriteFileText(archive, c.oldBytes);
    // Taken after the old archive is written, so that the archive belongs to the expected listing.
    std::vector<std::string> outsideBefore = ListDir(outside_);
    std::string err;
    // Moving is on, so a deletion that ran in spite of the failure would show in the listing of
    // work_.
    EXPECT_FALSE(PackDirectory(work_, archive, true, &err));
    // rfind from position 0 tests for a prefix: the message begins with the archive path, and its
    // reason is left open.
    EXPECT_EQ(err.rfind(archive + ": ", 0), 0u) << err;
    if (!c.oldBytes.empty()) {
      EXPECT_EQ(ReadFileText(archive), c.oldBytes);
    }
    // Equal listings mean that no temporary file stays behind and that "nodir" was not created.
    EXPECT_EQ(ListDir(outside_), outsideBefore);
    if (c.makeFiles) {
      EXPECT_EQ(ListDir(work_), (std::vector<std::string>{"NEW.DAT", "OTHER.DAT"}));
    }
  }
}

TEST_F(ArchiverTest, PackRefusesAnArchivePathThatIsADirectory) {
  WriteFileText(Work("A.DAT"), "a");
  fs::create_directory(outside_ + "/REP.QWK");
  std::string err;
  EXPECT_FALSE(PackDirectory(work_, outside_ + "/REP.QWK", true, &err));
  EXPECT_EQ(err, outside_ + "/REP.QWK: not a regular file");
  EXPECT_EQ(ListDir(work_), std::vector<std::string>{"A.DAT"});
}

}  // namespace
}  // namespace velk::archiver
