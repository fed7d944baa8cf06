// Reading an archive through for what it holds, as a pack is checked.
#include "archiver/archive_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "archiver/archive_files.h"
#include "platform/real_disk.h"

namespace velk::archiver {
namespace {

using archive_test::ArchiverTest;
using archive_test::MakeArchive;
using archive_test::NoiseBytes;
using archive_test::RawZip;
using archive_test::ReadFileText;
using archive_test::WriteFileText;

// A whole archive gives each member's name and bytes; one cut anywhere, or
// with a byte of its data changed, or no archive at all, fails.
TEST_F(ArchiverTest, ReadArchiveMembersReadsThrough) {
  // Noise keeps nearly its full size when packed, so this member makes up almost the whole archive
  // and the middle byte of the file falls in its data.
  const std::string msg = NoiseBytes(300000);
  const std::string headers = "[80]\r\nSubject: s\r\n\r\n";
  ASSERT_TRUE(MakeArchive(Work("whole.zip"), {{"NODEPKT.MSG", msg}, {"HEADERS.DAT", headers}}));
  ASSERT_TRUE(MakeArchive(Work("whole.tgz"), {{"NODEPKT.MSG", msg}},
                          ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, true));
  const std::string zip = ReadFileText(Work("whole.zip"));
  const std::string tgz = ReadFileText(Work("whole.tgz"));
  // The directory is added as "SUB" but expected back as "SUB/" with size 0, so directories are
  // listed too.
  ASSERT_TRUE(MakeArchive(Work("dir.zip"), {{"SUB", "", AE_IFDIR}, {"SUB/A.DAT", "a"}}));
  const std::string dir = ReadFileText(Work("dir.zip"));
  // E.DAT shows that an empty member is still listed, with size 0.
  const std::string stored = RawZip({{"A.DAT", "stored"}, {"E.DAT", ""}});
  std::string badStored = stored;
  // The local header's 30 fixed bytes and the 5 of the name come first, so the data starts at 35.
  // The CRC in the headers is still that of "stored", which is what gives the change away.
  badStored[30 + 5] = 'S';  // the first byte of A.DAT's data
  std::string flipped = zip;
  flipped[zip.size() / 2] = static_cast<char>(flipped[zip.size() / 2] ^ 0x20);
  struct Case {
    const char* name;
    std::string bytes;
    // Because an empty list stands for failure, this table cannot express an archive that reads
    // well but has no members.
    std::vector<std::pair<std::string, uint64_t>> members;  // empty: fails
  };
  const Case cases[] = {
      {"zip", zip, {{"NODEPKT.MSG", msg.size()}, {"HEADERS.DAT", headers.size()}}},
      {"tar.gz", tgz, {{"NODEPKT.MSG", msg.size()}}},
      {"zip with a directory", dir, {{"SUB/", 0}, {"SUB/A.DAT", 1}}},
      {"zip stored", stored, {{"A.DAT", 6}, {"E.DAT", 0}}},
      {"zip stored with a byte changed", badStored, {}},
      {"zip cut in its data", zip.substr(0, zip.size() / 2), {}},
      {"zip cut in its directory", zip.substr(0, zip.size() - 10), {}},
      {"zip cut to 100 bytes", zip.substr(0, 100), {}},
      {"tar.gz cut", tgz.substr(0, tgz.size() / 2), {}},
      {"zip with a byte changed", flipped, {}},
      {"no archive", std::string(1000, 'x'), {}},
      {"empty", "", {}},
  };
  platform::RealDisk disk(work_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileText(Work("packet"), c.bytes);
    std::unique_ptr<platform::File> file = disk.Open(Work("packet"), platform::OpenMode::kRead);
    ASSERT_TRUE(file);
    std::vector<ArchiveMember> members;
    std::string err;
    bool ok = ReadArchiveMembers(*file, &members, &err);
    // Success must match the table both ways: a damaged archive that reads well is as much an
    // error here as a sound one refused.
    EXPECT_EQ(ok, !c.members.empty()) << err;
    if (!ok) {
      // A failure must also give its reason; what `members` holds by then is left open, so the
      // comparison is skipped.
      EXPECT_FALSE(err.empty());
      continue;
    }
    // Reduces the members to name and size; comparing the vectors also checks their order and
    // number.
    std::vector<std::pair<std::string, uint64_t>> got;
    for (const ArchiveMember& m : members) got.emplace_back(m.name, m.size);
    EXPECT_EQ(got, c.members);
  }
}

}  // namespace
}  // namespace velk::archiver
