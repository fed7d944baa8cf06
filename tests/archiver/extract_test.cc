// Extracting on the real file system, in fresh directories.
#include "archiver/extract.h"

#include <gtest/gtest.h>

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
using archive_test::WriteFileText;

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
