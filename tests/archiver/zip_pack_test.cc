// Packing and extracting on the real file system, in fresh directories.
#include "archiver/zip_pack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archiver/archive_files.h"
#include "support/temp_dir.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;
using archive_test::ListDir;
using archive_test::MakeArchive;
using archive_test::Member;
using archive_test::NoiseBytes;
using archive_test::ReadFileText;
using archive_test::ReadMembers;
using archive_test::WriteFileText;
using Members = std::vector<std::pair<std::string, std::string>>;

TEST(MemberBaseName, KeepsTheLastComponentOnly) {
  struct Case {
    const char* path;
    const char* base;
  };
  for (const Case& c :
       {Case{"MESSAGES.DAT", "MESSAGES.DAT"}, Case{"dir/x", "x"}, Case{"../evil", "evil"},
        Case{"/abs/x", "x"}, Case{"a\\b\\C.DAT", "C.DAT"}, Case{"C:\\QWK\\D.DAT", "D.DAT"},
        Case{"C:E.DAT", "E.DAT"}, Case{"..", ""}, Case{"x/..", ""}, Case{"./.", ""},
        Case{"dir/", ""}, Case{"C:", ""}, Case{"", ""}, Case{"..\\", ""}, Case{"...", "..."}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MemberBaseName(c.path), c.base);
  }
}

class ArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = root_.path() + "/work";
    outside_ = root_.path() + "/outside";
    fs::create_directory(work_);
    fs::create_directory(outside_);
  }
  std::string Work(const std::string& name) const { return work_ + "/" + name; }

  velk::testing::TempDir root_;
  std::string work_;
  std::string outside_;
};

TEST_F(ArchiverTest, PackTakesTheRegularFilesOfTheDirectoryOnly) {
  WriteFileText(Work("MESSAGES.DAT"), std::string(5000, 'm'));
  WriteFileText(Work("control.dat"), "ctl\r\n");
  WriteFileText(Work("\x84mpty"), "");
  fs::create_directory(Work("SUB"));
  WriteFileText(Work("SUB/INNER.DAT"), "inner");
  WriteFileText(outside_ + "/target", "linked");
  fs::create_symlink(outside_ + "/target", Work("LINK.DAT"));
  fs::create_symlink(outside_ + "/missing", Work("DANGLING"));
  std::string err;
  ASSERT_TRUE(PackDirectory(work_, Work("REP.QWK"), false, &err)) << err;
  EXPECT_EQ(ReadMembers(Work("REP.QWK")), (Members{{"LINK.DAT", "linked"},
                                                   {"MESSAGES.DAT", std::string(5000, 'm')},
                                                   {"control.dat", "ctl\r\n"},
                                                   {"\x84mpty", ""}}));
  // Packing again leaves the archive itself out, and no temporary file behind.
  ASSERT_TRUE(PackDirectory(work_, Work("REP.QWK"), false, &err)) << err;
  EXPECT_EQ(ReadMembers(Work("REP.QWK")).size(), 4u);
  EXPECT_EQ(ListDir(work_),
            (std::vector<std::string>{"DANGLING", "LINK.DAT", "MESSAGES.DAT", "REP.QWK", "SUB",
                                      "control.dat", "\x84mpty"}));
}

TEST_F(ArchiverTest, PackReplacesMembersCaseBlindAndKeepsTheOthers) {
  std::string rep = outside_ + "/rep.qwk";
  ASSERT_TRUE(MakeArchive(rep, {{"MESSAGES.DAT", "old messages"},
                                {"CONTROL.DAT", "kept"},
                                {"sub/messages.dat", "kept too"},
                                {"NOTES", "", AE_IFDIR}}));
  WriteFileText(Work("messages.dat"), "new messages");
  WriteFileText(Work("NODE.MSG"), "node");
  std::string err;
  ASSERT_TRUE(PackDirectory(work_, rep, false, &err)) << err;
  EXPECT_EQ(ReadMembers(rep), (Members{{"CONTROL.DAT", "kept"},
                                       {"sub/messages.dat", "kept too"},
                                       {"NOTES/", ""},
                                       {"NODE.MSG", "node"},
                                       {"messages.dat", "new messages"}}));
}

TEST_F(ArchiverTest, MoveDeletesThePackedFilesOnceTheArchiveIsInPlace) {
  WriteFileText(Work("A.DAT"), "a");
  WriteFileText(Work("B.DAT"), "b");
  fs::create_directory(Work("KEEPDIR"));
  WriteFileText(outside_ + "/target", "linked");
  fs::create_symlink(outside_ + "/target", Work("LINK"));
  std::string err;
  ASSERT_TRUE(PackDirectory(work_, Work("OUT.ZIP"), true, &err)) << err;
  EXPECT_EQ(ListDir(work_), (std::vector<std::string>{"KEEPDIR", "OUT.ZIP"}));
  EXPECT_EQ(ReadMembers(Work("OUT.ZIP")),
            (Members{{"A.DAT", "a"}, {"B.DAT", "b"}, {"LINK", "linked"}}));
  // A packed link goes as a link; what it pointed to stays.
  EXPECT_EQ(ReadFileText(outside_ + "/target"), "linked");
}

TEST_F(ArchiverTest, FailedPackLeavesTheOldArchiveAndTheFiles) {
  std::string good = outside_ + "/good.zip";
  ASSERT_TRUE(MakeArchive(good, {{"OLD.DAT", NoiseBytes(20000)}}));
  std::string goodBytes = ReadFileText(good);
  std::string corrupt = goodBytes;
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
    std::vector<std::string> outsideBefore = ListDir(outside_);
    std::string err;
    EXPECT_FALSE(PackDirectory(work_, archive, true, &err));
    EXPECT_EQ(err.rfind(archive + ": ", 0), 0u) << err;
    if (!c.oldBytes.empty()) {
      EXPECT_EQ(ReadFileText(archive), c.oldBytes);
    }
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

TEST_F(ArchiverTest, ExtractWritesBaseNamesInsideTheDirectoryOnly) {
  std::string zip = outside_ + "/host.qwk";
  ASSERT_TRUE(MakeArchive(zip, {{"../evil", "1"},
                                {"/velk-abs-test/absolute", "2"},
                                {"dir/inner", "3"},
                                {"DOS\\PATH\\BACK.DAT", "4"},
                                {"C:DRIVE.DAT", "5"},
                                {"..", "6"},
                                {"dir/", "7"},
                                {"folder", "", AE_IFDIR},
                                {"link", "", AE_IFLNK, "/etc/passwd"},
                                {"../../uplink", "", AE_IFLNK, outside_}}));
  std::string err;
  ASSERT_TRUE(ExtractArchive(zip, work_, &err)) << err;
  EXPECT_EQ(ListDir(work_),
            (std::vector<std::string>{"BACK.DAT", "DRIVE.DAT", "absolute", "evil", "inner"}));
  EXPECT_EQ(ReadFileText(Work("evil")), "1");
  EXPECT_EQ(ReadFileText(Work("BACK.DAT")), "4");
  EXPECT_EQ(ListDir(root_.path()), (std::vector<std::string>{"outside", "work"}));
  EXPECT_EQ(ListDir(outside_), std::vector<std::string>{"host.qwk"});
  EXPECT_FALSE(fs::exists("/velk-abs-test"));
}

TEST_F(ArchiverTest, ExtractSkipsLinksDevicesAndPipesInTar) {
  std::string tar = outside_ + "/host.tgz";
  ASSERT_TRUE(MakeArchive(tar,
                          {{"MESSAGES.DAT", "data"},
                           {"HARD.DAT", "", AE_IFREG, "", "MESSAGES.DAT"},
                           {"SYM.DAT", "", AE_IFLNK, "MESSAGES.DAT"},
                           {"tty", "", AE_IFCHR},
                           {"pipe", "", AE_IFIFO}},
                          ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true));
  std::string err;
  ASSERT_TRUE(ExtractArchive(tar, work_, &err)) << err;
  EXPECT_EQ(ListDir(work_), std::vector<std::string>{"MESSAGES.DAT"});
  EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")), "data");
}

TEST_F(ArchiverTest, ExtractReplacesWhatIsInTheWayWithoutFollowingIt) {
  WriteFileText(Work("control.dat"), "stale control");
  WriteFileText(outside_ + "/victim", "untouched");
  fs::create_symlink(outside_ + "/victim", Work("MESSAGES.DAT"));
  fs::create_symlink(outside_, Work("NEWFILES.DAT"));
  std::string zip = outside_ + "/host.qwk";
  ASSERT_TRUE(MakeArchive(zip, {{"CONTROL.DAT", "fresh control"},
                                {"MESSAGES.DAT", "fresh messages"},
                                {"NEWFILES.DAT", "fresh list"},
                                {"a/MESSAGES.DAT", "second copy wins"}}));
  std::string err;
  ASSERT_TRUE(ExtractArchive(zip, work_, &err)) << err;
  // The existing name is kept, as the file is the same one to DOS.
  EXPECT_EQ(ListDir(work_),
            (std::vector<std::string>{"MESSAGES.DAT", "NEWFILES.DAT", "control.dat"}));
  EXPECT_EQ(ReadFileText(Work("control.dat")), "fresh control");
  EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")), "second copy wins");
  EXPECT_FALSE(fs::is_symlink(Work("MESSAGES.DAT")));
  EXPECT_FALSE(fs::is_symlink(Work("NEWFILES.DAT")));
  EXPECT_EQ(ReadFileText(outside_ + "/victim"), "untouched");
  EXPECT_EQ(ListDir(outside_), (std::vector<std::string>{"host.qwk", "victim"}));
}

TEST_F(ArchiverTest, ExtractReadsOtherFormats) {
  struct Case {
    const char* label;
    int format;
    bool gzip;
  };
  for (const Case& c :
       {Case{"tar", ARCHIVE_FORMAT_TAR_USTAR, false},
        Case{"tar.gz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true},
        Case{"cpio", ARCHIVE_FORMAT_CPIO_POSIX, false}, Case{"7z", ARCHIVE_FORMAT_7ZIP, false}}) {
    SCOPED_TRACE(c.label);
    fs::remove_all(work_);
    fs::create_directory(work_);
    std::string packet = outside_ + "/packet";
    ASSERT_TRUE(MakeArchive(packet, {{"QWK/CONTROL.DAT", "control"}}, c.format, c.gzip));
    std::string err;
    ASSERT_TRUE(ExtractArchive(packet, work_, &err)) << err;
    EXPECT_EQ(ListDir(work_), std::vector<std::string>{"CONTROL.DAT"});
    EXPECT_EQ(ReadFileText(Work("CONTROL.DAT")), "control");
  }
}

TEST_F(ArchiverTest, ExtractUnpacksAPacketFromAHub) {
  std::string err;
  ASSERT_TRUE(ExtractArchive(VELK_ARCHIVER_DATA "/VERT.QWK", work_, &err)) << err;
  struct Case {
    const char* name;
    uintmax_t size;
  };
  std::vector<std::string> names;
  for (const Case& c :
       {Case{"2001.NDX", 155}, Case{"2002.NDX", 50}, Case{"CONTROL.DAT", 3710},
        Case{"DOOR.ID", 453}, Case{"MESSAGES.DAT", 28672}, Case{"NETFLAGS.DAT", 4014}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::file_size(Work(c.name)), c.size);
    names.push_back(c.name);
  }
  EXPECT_EQ(ListDir(work_), names);
  EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")).substr(0, 8), "Produced");
}

TEST_F(ArchiverTest, ExtractReportsBadArchives) {
  std::string good = outside_ + "/good.zip";
  ASSERT_TRUE(MakeArchive(good, {{"A.DAT", NoiseBytes(30000)}}));
  std::string bytes = ReadFileText(good);
  std::string corrupt = bytes;
  corrupt[5000] = static_cast<char>(corrupt[5000] ^ 0x55);
  WriteFileText(outside_ + "/secret", "local secret");
  struct Case {
    const char* label;
    std::string bytes;
  };
  for (const Case& c :
       {Case{"garbage", "plain text, no archive"}, Case{"corrupt data", corrupt},
        Case{"truncated", bytes.substr(0, bytes.size() / 2)},
        // A file list would have the reader copy files of this machine.
        Case{"mtree file list", "#mtree\nSECRET type=file contents=" + outside_ + "/secret\n"}}) {
    SCOPED_TRACE(c.label);
    std::string packet = outside_ + "/bad.qwk";
    WriteFileText(packet, c.bytes);
    std::string err;
    EXPECT_FALSE(ExtractArchive(packet, work_, &err));
    EXPECT_EQ(err.rfind(packet + ": ", 0), 0u) << err;
    EXPECT_EQ(ListDir(work_), std::vector<std::string>{});
  }
  std::string err;
  EXPECT_FALSE(ExtractArchive(outside_ + "/none.qwk", work_, &err));
  EXPECT_EQ(err.rfind(outside_ + "/none.qwk: ", 0), 0u) << err;
  EXPECT_FALSE(ExtractArchive(outside_, work_, &err));
  EXPECT_EQ(err, outside_ + ": not a regular file");
}

}  // namespace
}  // namespace velk::archiver
