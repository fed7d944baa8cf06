// The append in process, where the sanitizers see the pool's threads: the
// appended member's deflate data is the old stream without its closing
// block, then the stream the new bytes get when packed on their own.
#include "archiver/zip_append.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "archiver/archive_files.h"
#include "archiver/deflate_member.h"
#include "archiver/deflate_walk.h"
#include "archiver/zip_pack.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;
using archive_test::ArchiverTest;
using archive_test::NoiseBytes;
using archive_test::ReadMembers;
using archive_test::WordText;
using archive_test::WriteFileText;
using Members = std::vector<std::pair<std::string, std::string>>;

// The one member's deflate data as the archive holds it.
std::string RawData(const std::string& archive, const std::string& name) {
  int code = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return "!open";
  std::string out;
  zip_file_t* f = zip_fopen(za, name.c_str(), ZIP_FL_COMPRESSED);
  if (f == nullptr) {
    zip_discard(za);
    return "!member";
  }
  char buffer[65536];
  zip_int64_t n;
  while ((n = zip_fread(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  zip_fclose(f);
  zip_discard(za);
  return out;
}

TEST_F(ArchiverTest, AppendedDataIsTheOldStreamThenTheNewBytesOwn) {
  struct Case {
    std::string label;
    std::string before;
    std::string added;
  };
  // Sizes on both sides of the piece size, so that both the calling
  // thread and the pool deflate the new bytes.
  const std::vector<Case> cases = {
      {"nothing onto nothing", "", ""},
      {"a piece onto a byte", "x", WordText(kPieceSize)},
      {"pieces onto pieces", WordText(kPiecesFrom + 9), WordText(3 * kPieceSize + 1)},
      {"noise onto text", WordText(70000), NoiseBytes(2 * kPiecesFrom)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string old = root_.path() + "/old";
    const std::string alone = root_.path() + "/alone";
    fs::remove_all(old);
    fs::remove_all(alone);
    fs::create_directory(old);
    fs::create_directory(alone);
    WriteFileText(old + "/NODE.MSG", c.before);
    WriteFileText(alone + "/NODE.MSG", c.added);
    std::string err;
    const std::string rep = outside_ + "/rep.zip";
    const std::string fresh = outside_ + "/alone.zip";
    fs::remove(rep);
    fs::remove(fresh);
    ASSERT_TRUE(PackDirectory(old, rep, false, &err)) << err;
    ASSERT_TRUE(PackDirectory(alone, fresh, false, &err)) << err;
    const std::string before = RawData(rep, "NODE.MSG");
    const std::string own = RawData(fresh, "NODE.MSG");
    ASSERT_GE(before.size(), sizeof kClosingBlock);

    ASSERT_EQ(AppendToArchive(rep, {{"NODE.MSG", alone + "/NODE.MSG"}}, &err),
              AppendOutcome::kAppended)
        << err;
    EXPECT_TRUE(RawData(rep, "NODE.MSG") == before.substr(0, before.size() - 2) + own);
    // libarchive reads it through, its CRC checked against the joined one.
    EXPECT_TRUE(ReadMembers(rep) == (Members{{"NODE.MSG", c.before + c.added}}));
  }
}

}  // namespace
}  // namespace velk::archiver
