// Extracting on the real file system, in fresh directories.
#include "archiver/extract.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "archiver/archive_files.h"
#include "archiver/zip_index.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;
using archive_test::ArchiverTest;
using archive_test::ListDir;
using archive_test::MakeArchive;
using archive_test::Member;
using archive_test::NoiseBytes;
using archive_test::Outcome;
using archive_test::OverlappingZip;
using archive_test::RawEntry;
using archive_test::RawZip;
using archive_test::ReadFileText;
using archive_test::WordText;
using archive_test::WriteFileText;

// A slash, a backslash and a colon each end a component, whatever the host system, so "a\b\C.DAT"
// gives "C.DAT" and "C:E.DAT" gives "E.DAT". A last component that is empty, "." or ".." gives "",
// which stands for no usable name; "..." is an ordinary file name and is kept.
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
// The work and outside directories lie side by side under root_, so a member that climbed out by
// ".." would show up in one of the listings below.
TEST_F(ArchiverTest, ExtractWritesBaseNamesInsideTheDirectoryOnly) {
  std::string zip = outside_ + "/host.qwk";
  // Five of the ten members are files with a usable base name and come out. ".." and "dir/" carry
  // data but have no base name, so they are dropped without failing the archive, as are the
  // directory and the two symbolic links.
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
  // The expected names are in byte order, capitals before small letters; a new name has to be put
  // in its place by that order.
  EXPECT_EQ(ListDir(work_),
            (std::vector<std::string>{"BACK.DAT", "DRIVE.DAT", "absolute", "evil", "inner"}));
  EXPECT_EQ(ReadFileText(Work("evil")), "1");
  EXPECT_EQ(ReadFileText(Work("BACK.DAT")), "4");
  // "../evil", taken as a path from work_, would have landed here beside the two directories.
  EXPECT_EQ(ListDir(root_.path()), (std::vector<std::string>{"outside", "work"}));
  EXPECT_EQ(ListDir(outside_), std::vector<std::string>{"host.qwk"});
  EXPECT_FALSE(fs::exists("/velk-abs-test"));
}

// Members that are not plain files are passed over and the extraction still succeeds; only the one
// with data of its own is written.
TEST_F(ArchiverTest, ExtractSkipsLinksDevicesAndPipesInTar) {
  std::string tar = outside_ + "/host.tgz";
  // HARD.DAT is marked as a regular file and differs from one only by its hard link target, so a
  // check of the file type alone would let it through. The link targets are inside the archive,
  // which makes no difference.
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

// What lies in the way is a regular file whose name differs in case, a link to a file and a link
// to a directory. The links have to be replaced themselves: a write through the first would change
// the victim, and one through the second would add to outside_.
TEST_F(ArchiverTest, ExtractReplacesWhatIsInTheWayWithoutFollowingIt) {
  WriteFileText(Work("control.dat"), "stale control");
  WriteFileText(outside_ + "/victim", "untouched");
  fs::create_symlink(outside_ + "/victim", Work("MESSAGES.DAT"));
  fs::create_symlink(outside_, Work("NEWFILES.DAT"));
  std::string zip = outside_ + "/host.qwk";
  // "MESSAGES.DAT" and "a/MESSAGES.DAT" come down to one base name, and the later member in
  // archive order takes the place of the earlier.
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
  // The packet has the same name without an extension in each round, so the format can only be
  // told from the bytes.
  for (const Case& c :
       {Case{"tar", ARCHIVE_FORMAT_TAR_USTAR, false},
        Case{"tar.gz", ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true},
        Case{"cpio", ARCHIVE_FORMAT_CPIO_POSIX, false}, Case{"7z", ARCHIVE_FORMAT_7ZIP, false}}) {
    SCOPED_TRACE(c.label);
    // Each format writes the same file with the same text, so a copy left by the round before
    // would hide a reader that wrote nothing.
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
  // The names are gathered from the table in its own order and then compared with the listing, so
  // the table has to stay sorted by name.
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

// Nothing clears work_ between the rounds, so each refusal has to leave it empty by itself, with
// no partial file behind.
TEST_F(ArchiverTest, ExtractReportsBadArchives) {
  std::string good = outside_ + "/good.zip";
  // Noise hardly shrinks, so byte 5000 lies well inside the member's data. Cutting the file in
  // half loses the rest of the data and the central directory, which a ZIP has at its end.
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
    // rfind with position 0 can match at the start only, so this asks whether the message begins
    // with the packet's path. The words after it are left open here.
    EXPECT_EQ(err.rfind(packet + ": ", 0), 0u) << err;
    EXPECT_EQ(ListDir(work_), std::vector<std::string>{});
  }
  std::string err;
  EXPECT_FALSE(ExtractArchive(outside_ + "/none.qwk", work_, &err));
  EXPECT_EQ(err.rfind(outside_ + "/none.qwk: ", 0), 0u) << err;
  // A directory exists and can even be opened for reading on POSIX systems, so it gets an error of
  // its own instead of one from a failed read.
  EXPECT_FALSE(ExtractArchive(outside_, work_, &err));
  EXPECT_EQ(err, outside_ + ": not a regular file");
}

// The archive `members` make, as bytes.
std::string ZipBytes(const std::string& scratch, const std::vector<Member>& members) {
  // The empty string marks a failure; the tables that use this check for it before they trust a
  // case. The scratch file is removed again, so one path serves several calls in a table and does
  // not stay in outside_.
  if (!MakeArchive(scratch, members)) return "";
  std::string bytes = ReadFileText(scratch);
  fs::remove(scratch);
  return bytes;
}

// Bounds of 1 MiB, 3 MiB and 5 members stand in for 2 GiB, 4 GiB and 10,000,
// which the program test checks on the member count.
constexpr ExtractLimits kSmallLimits{1 << 20, 3 << 20, 5};

// Two stored entries, the second's local header starting `back` bytes
// before the end of the first one's data: the first entry's last bytes are
// the start of that header, so both entries read true.
std::string HeaderInsideTheDataBefore(size_t back) {
  // The second header is made first, because its opening bytes become part of the first entry's
  // data and must be in that entry's CRC and sizes.
  archive_test::raw_zip::Header second;
  second.name = "B.DAT";
  const std::string secondData = "second";
  second.crc = archive_test::Crc32(secondData);
  second.compressed = second.size = static_cast<uint32_t>(secondData.size());
  const std::string secondLocal = archive_test::raw_zip::LocalHeader(second);
  archive_test::raw_zip::Header first;
  first.name = "A.DAT";
  // With back = 29 the data are 40 + 29 = 69 bytes. `back` may not exceed the second local
  // header's length, 30 fixed bytes and 5 of name, or the substr for the rest throws.
  const std::string firstData = std::string(40, 'a') + secondLocal.substr(0, back);
  first.crc = archive_test::Crc32(firstData);
  first.compressed = first.size = static_cast<uint32_t>(firstData.size());
  std::string out = archive_test::raw_zip::LocalHeader(first) + firstData;
  // For back = 29, 35 bytes of header and 69 of data make 104, so the offset is 104 - 29 = 75. The
  // second entry's data start at 75 + 35 = 110, behind the first's end: the two data ranges do not
  // meet, and only a check that counts the local header as part of an entry finds the overlap.
  second.offset = static_cast<uint32_t>(out.size() - back);
  // Only the part of the header not already written as data is added, 6 bytes for back = 29, so
  // the shared bytes are in the file once.
  out += secondLocal.substr(back) + secondData;
  return out + archive_test::raw_zip::Directory({first, second}, static_cast<uint32_t>(out.size()));
}

// The limits are the largest member, the total and the number of members. A refusal is all or
// nothing: good members ahead of the bad one must not be left in the directory either.
TEST_F(ArchiverTest, ExtractRefusesHostileArchivesAndLeavesNothing) {
  const std::string mib(1 << 20, 'z');
  const std::string scratch = outside_ + "/scratch.zip";
  struct Case {
    const char* label;
    std::string bytes;
    std::string error;  // behind "PACKET: "
  };
  // The sizes go just past each bound: 1048577 bytes for one member, three members of 1 MiB and a
  // single byte for the total, six members for the count. Where "MESSAGES.DAT" comes first it is
  // sound, and would have replaced the old file if members were put in place as they were read.
  for (const Case& c : {
           Case{"a member past the bound",
                ZipBytes(scratch, {{"MESSAGES.DAT", "new"}, {"BIG.DAT", mib + "z"}}),
                "BIG.DAT: larger than 1 MiB"},
           // Inflated and counted as it is written, whatever it declares.
           Case{"a member that claims less than it holds",
                RawZip({{"MESSAGES.DAT", "new"}, RawEntry{"LIAR.DAT", mib + mib, 0, 100, true}}),
                "LIAR.DAT: larger than 1 MiB"},
           Case{"members past the total",
                ZipBytes(scratch, {{"MESSAGES.DAT", mib}, {"B", mib}, {"C", mib}, {"D", "z"}}),
                "more than 3 MiB in all"},
           Case{"more members than allowed, a directory counted too",
                ZipBytes(scratch, {{"MESSAGES.DAT", "new"},
                                   {"SUB", "", AE_IFDIR},
                                   {"B", "b"},
                                   {"C", "c"},
                                   {"D", "d"},
                                   {"E", "e"}}),
                "more than 5 members"},
           // 16 entries in 4 KiB inflating to 16 files of about 4 KiB each;
           // with a large kernel the same shape makes gigabytes.
           Case{"entries whose data overlap", OverlappingZip(16, std::string(4000, 'A')),
                "F1.DAT: its data overlaps another member's"},
           Case{"a header 1 byte inside the data before", HeaderInsideTheDataBefore(1),
                "B.DAT: its data overlaps another member's"},
           Case{"a header 29 bytes inside the data before", HeaderInsideTheDataBefore(29),
                "B.DAT: its data overlaps another member's"},
           Case{"a name flagged UTF-8 that is not",
                RawZip({{"MESSAGES.DAT", "new"}, RawEntry{"AB\xff.DAT", "x", 0x0800}}),
                "member 2: Pathname cannot be converted from UTF-8 to current locale."},
       }) {
    SCOPED_TRACE(c.label);
    // ZipBytes gives "" when it fails, and an empty packet would test something other than what
    // the label says.
    ASSERT_FALSE(c.bytes.empty());
    fs::remove_all(work_);
    fs::create_directory(work_);
    WriteFileText(Work("MESSAGES.DAT"), "old");
    std::string packet = outside_ + "/host.qwk";
    WriteFileText(packet, c.bytes);
    std::string err;
    EXPECT_FALSE(ExtractArchive(packet, work_, &err, kSmallLimits));
    EXPECT_EQ(err, packet + ": " + c.error);
    EXPECT_EQ(ListDir(work_), std::vector<std::string>{"MESSAGES.DAT"});
    // The old contents, not just the name, have to survive: a listing alone would not tell "old"
    // from "new".
    EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")), "old");
  }
}

// A ZIP deflate member is inflated into a buffer of the size its header
// declares: sizes or a CRC that do not match its data refuse the archive
// without a byte written past that size, and leave nothing.
TEST_F(ArchiverTest, ExtractRefusesZipMembersWhoseSizesOrCrcLie) {
  const std::string text = WordText(1000);
  // The -1 leaves the declared size at the true one, and the last field asks for deflate. This
  // archive is the sound one the two damaged copies below start from.
  const std::string whole = RawZip({RawEntry{"LIE.DAT", text, 0, -1, true}});
  // That is 42: 30 fixed bytes of local header, 7 of the name "LIE.DAT", then 5 of block header,
  // which are one byte of type, two of length and two of its complement.
  const size_t data = 30 + 7 + 5;  // behind the local header and the stored block's header
  std::string badCrc = whole;
  // This changes a byte of the text inside the block. The block still inflates to 1000 bytes, so
  // the sizes agree and only the CRC can show the change.
  badCrc[data + 10] = static_cast<char>(badCrc[data + 10] ^ 1);
  std::string damaged = whole;
  // Byte 41 is the high byte of the length's complement. For 1000, or 0x03e8, the complement is
  // 0xfc17, so 0xfc becomes 0xfd and the two no longer match.
  damaged[data - 1] = static_cast<char>(damaged[data - 1] ^ 1);  // the block's lengths disagree
  struct Case {
    const char* label;
    std::string bytes;
    std::string error;  // how it starts, behind "PACKET: "
  };
  // The declared 100 is far below the 1000 bytes held, and 1001 is one above, so a member short by
  // a single byte is refused too.
  for (const Case& c : {
           Case{"fewer bytes than it holds", RawZip({RawEntry{"LIE.DAT", text, 0, 100, true}}),
                "LIE.DAT: its data holds more than its size says"},
           Case{"more bytes than it holds", RawZip({RawEntry{"LIE.DAT", text, 0, 1001, true}}),
                "LIE.DAT: its data holds less than its size says"},
           Case{"a wrong CRC", badCrc, "LIE.DAT: bad CRC: 0x"},
           Case{"a damaged stream", damaged, "LIE.DAT: damaged data"},
       }) {
    SCOPED_TRACE(c.label);
    fs::remove_all(work_);
    fs::create_directory(work_);
    WriteFileText(Work("MESSAGES.DAT"), "old");
    std::string packet = outside_ + "/host.qwk";
    WriteFileText(packet, c.bytes);
    std::string err;
    EXPECT_FALSE(ExtractArchive(packet, work_, &err, kSmallLimits));
    EXPECT_EQ(err.rfind(packet + ": " + c.error, 0), 0u) << err;
    EXPECT_EQ(ListDir(work_), std::vector<std::string>{"MESSAGES.DAT"});
    EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")), "old");
  }
  // The unaltered archive must extract, or the refusals above could come from how it was built and
  // not from the lies.
  WriteFileText(outside_ + "/host.qwk", whole);
  std::string err;
  ASSERT_TRUE(ExtractArchive(outside_ + "/host.qwk", work_, &err, kSmallLimits)) << err;
  EXPECT_EQ(ReadFileText(Work("LIE.DAT")), text);
}

// The bounds are inclusive. The sizes are 1048576 + 1048576 + 1048573 + 3 = 3145728, exactly 3
// MiB, two members are exactly 1 MiB, and SUB makes the count exactly 5 though no directory is
// created for it.
TEST_F(ArchiverTest, ExtractTakesWhatIsWithinTheBounds) {
  const std::string mib(1 << 20, 'z');
  std::string packet = outside_ + "/host.qwk";
  ASSERT_TRUE(MakeArchive(packet, {{"MESSAGES.DAT", mib},
                                   {"SUB", "", AE_IFDIR},
                                   {"B", mib},
                                   {"C", std::string((1 << 20) - 3, 'c')},
                                   {"D", "ddd"}}));
  std::string err;
  ASSERT_TRUE(ExtractArchive(packet, work_, &err, kSmallLimits)) << err;
  EXPECT_EQ(ListDir(work_), (std::vector<std::string>{"B", "C", "D", "MESSAGES.DAT"}));
  EXPECT_EQ(fs::file_size(Work("C")), (1u << 20) - 3);
  // The same archive stored whole, its ZIP entries side by side.
  fs::remove_all(work_);
  fs::create_directory(work_);
  // The second entry's header starts where the first one's data end. Touching is no overlap, so
  // the check for overlapping entries must let equal offsets pass.
  WriteFileText(packet, RawZip({{"MESSAGES.DAT", mib, 0, -1, true}, {"B", "b"}}));
  ASSERT_TRUE(ExtractArchive(packet, work_, &err, kSmallLimits)) << err;
  EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")), mib);
}

// A member time at either end of 64 bits (a pax header may hold any) is
// clamped to what the file clock and the file system take, never overflowed.
TEST_F(ArchiverTest, ExtractClampsMemberTimes) {
  struct Case {
    int64_t mtime;
    int64_t expected;  // the file's time in seconds
  };
  const int64_t latest = 9223372035;  // the last whole second of 64-bit nanoseconds, 2262
  // The range is not symmetric: the lower end is -2147483648, the least signed 32-bit number of
  // seconds. `latest + 1` tries the first value past the upper end, and -1 shows that a time just
  // before 1970 is kept as it is and not taken for an error or a missing time.
  for (const Case& c : {Case{INT64_MAX, latest}, Case{INT64_MIN, -(int64_t{1} << 31)},
                        Case{latest + 1, latest}, Case{1700000000, 1700000000}, Case{-1, -1}}) {
    SCOPED_TRACE(c.mtime);
    fs::remove_all(work_);
    fs::create_directory(work_);
    std::string packet = outside_ + "/host.tar";
    Member m("MESSAGES.DAT", "m");
    m.mtime = c.mtime;
    ASSERT_TRUE(MakeArchive(packet, {m}, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED));
    std::string err;
    ASSERT_TRUE(ExtractArchive(packet, work_, &err, kSmallLimits)) << err;
    EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")), "m");
    auto t = fs::last_write_time(Work("MESSAGES.DAT"));
    // The epoch of the file clock is up to the library, so its count means nothing beside Unix
    // seconds until to_sys has converted it.
    auto sys =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t));
    EXPECT_EQ(sys.time_since_epoch().count(), c.expected);
  }
}

// Names are written byte for byte, with no conversion from the code page: 0x84 is an a with
// diaeresis there and is no valid UTF-8 by itself. In these literals a hex escape takes in all hex
// digits that follow, so a name whose next letter is A to F needs the literal split.
TEST_F(ArchiverTest, ExtractKeepsNamesAsStored) {
  // A UTF-8 name (flagged so) and a DOS name in code page 437 (not flagged).
  std::string packet = outside_ + "/host.qwk";
  WriteFileText(packet,
                RawZip({RawEntry{"M\xc3\xbcLL.DAT", "utf-8", 0x0800}, {"\x84RGER.DAT", "cp437"}}));
  std::string err;
  ASSERT_TRUE(ExtractArchive(packet, work_, &err)) << err;
  EXPECT_EQ(ListDir(work_), (std::vector<std::string>{"M\xc3\xbcLL.DAT", "\x84RGER.DAT"}));
  EXPECT_EQ(ReadFileText(Work("M\xc3\xbcLL.DAT")), "utf-8");
}

TEST_F(ArchiverTest, ExtractStartsNoOutsideProgram) {
  // Programs of the names libarchive would start for these first bytes.
  std::string bin = outside_ + "/bin";
  fs::create_directory(bin);
  for (const char* program : {"lrzip", "grzip", "lzop"}) {
    WriteFileText(bin + "/" + program,
                  "#!/bin/sh\necho " + std::string(program) + " >> " + outside_ + "/ran\n");
    // Without the execute bit the scripts could not run, and the test would pass whatever the
    // extractor did.
    fs::permissions(bin + "/" + program, fs::perms::owner_all);
  }
  const char* oldPath = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer getenv gave.
  std::string savedPath = oldPath != nullptr ? oldPath : "";
  setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  const std::string padding(200, '\0');
  // The lengths are given because the signatures contain zero bytes, at which a string made from a
  // plain literal would end.
  for (const std::string& start :
       {std::string("LRZI\x00\x06", 6), std::string("GRZipII\x00\x02\x04:)", 12),
        std::string("\x89LZO\x00\r\n\x1a\n", 9)}) {
    SCOPED_TRACE(start.substr(0, 4));
    std::string packet = outside_ + "/host.qwk";
    WriteFileText(packet, start + padding);
    std::string err;
    // The checks in this loop are EXPECT and not ASSERT, so a failure does not leave the test
    // before PATH is put back.
    EXPECT_FALSE(ExtractArchive(packet, work_, &err));
    EXPECT_EQ(err.rfind(packet + ": ", 0), 0u) << err;
    EXPECT_FALSE(fs::exists(outside_ + "/ran"));
    EXPECT_EQ(ListDir(work_), std::vector<std::string>{});
  }
  setenv("PATH", savedPath.c_str(), 1);
}

// A plain ZIP archive is read by the project's own code; libarchive, as
// ExtractArchiveWithLibarchive uses it, must agree on every archive: the
// same files with the same contents and times, or the same refusal.
class SameAsLibarchive : public ArchiverTest {
 protected:
  // The outcome of both readers on `bytes`, which must agree; whether the
  // own reader took the archive whole is in *plain.
  Outcome BothOn(const std::string& bytes, const ExtractLimits& limits, bool* plain = nullptr) {
    const std::string packet = outside_ + "/host.qwk";
    WriteFileText(packet, bytes);
    auto [own, general] = archive_test::BothReaders(packet, root_.path(), limits);
    EXPECT_EQ(own, general);
    // That both outcomes agree does not show whether the archive counts as plain, so ListPlainZip
    // is asked on the same bytes.
    if (plain != nullptr) {
      *plain = ListPlainZip(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
                   .has_value();
    }
    return own;
  }
};

TEST_F(SameAsLibarchive, OnArchivesOfEveryShape) {
  // DOS times are local times: a zone that is not UTC, with summer time.
  const char* oldTz = std::getenv("TZ");
  const std::string savedTz = oldTz != nullptr ? oldTz : "";
  // The rule is spelled out and needs no time zone database: five hours behind UTC, with summer
  // time from March to November. tzset makes the C library take it up.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  const std::string mib(1 << 20, 'z');
  const std::string scratch = outside_ + "/scratch.zip";
  Member dated("TIMED.DAT", "t");
  // This moment falls in summer time, so a reader that used the winter offset would be an hour
  // off.
  dated.mtime = 1720000000;
  // Marked deflate though it holds nothing, beside the stored empty member "E" in the same
  // archive.
  RawEntry emptyDeflate{"EMPTY.DAT", "", 0, -1, true};
  struct Case {
    const char* label;
    std::string bytes;
    bool plain;  // read by the own reader
  };
  // `plain` is about the archive's structure alone. Archives past a limit or with a wrong CRC are
  // still plain, and are refused only when they are extracted; names outside ASCII and overlapping
  // entries make an archive not plain.
  for (const Case& c : {
           Case{"libarchive's, with data descriptors and a directory",
                ZipBytes(scratch, {{"MESSAGES.DAT", WordText(5000)},
                                   {"SUB", "", AE_IFDIR},
                                   {"dir/inner", "3"},
                                   dated,
                                   {"NOISE.DAT", NoiseBytes(3000)}}),
                true},
           Case{"stored and deflate side by side, DOS times",
                RawZip({{"MESSAGES.DAT", mib, 0, -1, true}, {"B", "b"}, emptyDeflate, {"E", ""}}),
                true},
           Case{"names that are paths",
                RawZip({{"../evil", "1"}, {"a\\b\\C.DAT", "2"}, {"..", "x"}}), true},
           Case{"one name twice, the later wins", RawZip({{"A.DAT", "first"}, {"A.DAT", "second"}}),
                true},
           Case{"a member past the bound", ZipBytes(scratch, {{"B.DAT", mib + "z"}}), true},
           Case{"members past the total",
                ZipBytes(scratch, {{"MESSAGES.DAT", mib}, {"B", mib}, {"C", mib}, {"D", "z"}}),
                true},
           Case{"more members than allowed",
                RawZip({{"A", "a"}, {"B", "b"}, {"C", "c"}, {"D", "d"}, {"E", "e"}, {"F", "f"}}),
                true},
           Case{"a stored member whose CRC is wrong",
                [] {
                  std::string z = RawZip({{"A.DAT", "abcdef"}});
                  // Index 37 is behind 30 bytes of header and 5 of name, the third byte of the
                  // data: "abcdef" becomes "abXdef" while the CRC and the sizes stay.
                  z[30 + 5 + 2] = 'X';
                  return z;
                }(),
                true},
           Case{"a name flagged UTF-8 that is not",
                RawZip({{"MESSAGES.DAT", "new"}, RawEntry{"AB\xff.DAT", "x", 0x0800}}), false},
           Case{"a name not in ASCII", RawZip({{"\x84RGER.DAT", "cp437"}}), false},
           Case{"entries whose data overlap", OverlappingZip(4, std::string(100, 'A')), false},
       }) {
    SCOPED_TRACE(c.label);
    // Both readers would refuse an empty file, so they would agree and a failed ZipBytes would go
    // unseen.
    ASSERT_FALSE(c.bytes.empty());
    bool plain = false;
    BothOn(c.bytes, kSmallLimits, &plain);
    EXPECT_EQ(plain, c.plain);
  }
  setenv("TZ", savedTz.c_str(), 1);
  // An empty TZ is not the same as none, so a variable that was not set before has to be removed
  // again.
  if (oldTz == nullptr) unsetenv("TZ");
  tzset();
}

// Every byte of a small archive changed in turn: whatever the own reader
// takes, it reads as libarchive does, and it refuses nothing libarchive
// takes.
TEST_F(SameAsLibarchive, OnEveryByteChanged) {
  const std::string scratch = outside_ + "/scratch.zip";
  // One archive is written by libarchive and one by hand with a stored and a deflate member, so
  // the changes reach both layouts. Should ZipBytes fail, its empty string gives no rounds and the
  // count at the end fails.
  for (const std::string& base :
       {ZipBytes(scratch, {{"MESSAGES.DAT", WordText(300)}, {"SUB", "", AE_IFDIR}, {"B", "bb"}}),
        RawZip({{"A.DAT", "stored"}, RawEntry{"B.DAT", WordText(200), 0, -1, true}})}) {
    size_t plain = 0;
    for (size_t at = 0; at < base.size(); ++at) {
      // The low bit, the high bit or all of them, by turns.
      const int change = at % 3 == 0 ? 0x01 : at % 3 == 1 ? 0x80 : 0xff;
      SCOPED_TRACE(testing::Message() << "byte " << at << " ^ " << change);
      // Each round starts from a fresh copy, so exactly one byte differs from the base. The mask
      // is never 0, so the byte does change.
      std::string bytes = base;
      bytes[at] = static_cast<char>(bytes[at] ^ change);
      bool taken = false;
      BothOn(bytes, kSmallLimits, &taken);
      plain += taken ? 1 : 0;
      // The first disagreement ends the test; its trace names the byte and the mask, and later
      // rounds would only bury it.
      if (HasFailure()) return;
    }
    // The changes the own reader takes are those of the data and times.
    EXPECT_GT(plain, 0u);
  }
}

}  // namespace
}  // namespace velk::archiver
