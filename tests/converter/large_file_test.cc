// A message file longer than 2 GiB, as a sparse file on the real disk: every
// message converts, at 64-bit positions on both sides.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "common/qwk_messages.h"
#include "converter/run.h"
#include "platform/real_disk.h"
#include "support/fake_runner.h"
#include "support/file_text.h"
#include "support/fixed_clock.h"
#include "support/null_painter.h"
#include "support/packed_as_written.h"
#include "support/scripted_keyboard.h"
#include "support/temp_dir.h"

namespace velk::converter {
namespace {

constexpr int64_t kMessages = 520;
constexpr int64_t kBlocks = 32767;  // the largest block count a header holds
constexpr int64_t kBlock = common::kQwkBlockSize;

// The REP message file, kept as its blocks that are not all zero bytes
// (headers and closing blocks) and its length: 2 GiB of copied text need
// not reach the disk.
class SinkFile : public platform::File {
 public:
  explicit SinkFile(std::map<int64_t, std::string>& blocks, int64_t& size)
      : blocks_(blocks), size_(size) {}
  int64_t Size() override { return size_; }
  int64_t ReadAt(int64_t, void*, size_t) override { return -1; }
  bool WriteAt(int64_t offset, const void* data, size_t n) override {
    static const std::string kZeros(static_cast<size_t>(kBlock), '\0');
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < n;) {
      int64_t at = offset + static_cast<int64_t>(done);
      int64_t start = at / kBlock * kBlock;
      size_t take = std::min(n - done, static_cast<size_t>(start + kBlock - at));
      if (std::memcmp(bytes + done, kZeros.data(), take) != 0 || blocks_.count(start)) {
        std::string& block = blocks_.try_emplace(start, kZeros).first->second;
        block.replace(static_cast<size_t>(at - start), take, bytes + done, take);
      }
      done += take;
    }
    size_ = std::max(size_, offset + static_cast<int64_t>(n));
    return true;
  }
  bool Close() override { return true; }

 private:
  std::map<int64_t, std::string>& blocks_;
  int64_t& size_;
};

// The real disk, but the REP message file goes to a SinkFile.
class SinkingDisk : public platform::RealDisk {
 public:
  using RealDisk::RealDisk;
  std::map<int64_t, std::string> blocks;
  int64_t size = 0;

 protected:
  std::unique_ptr<platform::File> OpenFile(std::string_view dosPath, platform::OpenMode mode,
                                           platform::Links links) override {
    if (dosPath == "VELKREP\\HOSTPKT.MSG") return std::make_unique<SinkFile>(blocks, size);
    return RealDisk::OpenFile(dosPath, mode, links);
  }
};

common::MessageHeader Header(int64_t number) {
  common::MessageHeader h;
  h.bytes.fill(' ');
  h.SetNumberField(number);
  h.bytes[18] = ':';
  h.SetBlockCount(kBlocks);
  h.SetConference(1);
  return h;
}

// MESSAGES.DAT of kMessages messages of kBlocks blocks each, text all zero
// bytes and never written; false when the file system stores it whole.
bool WriteSparseMessages(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, kBlock * (1 + kMessages * kBlocks)) == 0;
  std::string producer(kBlock, ' ');
  ok = ok && pwrite(fd, producer.data(), producer.size(), 0) == kBlock;
  for (int64_t i = 0; i < kMessages && ok; ++i) {
    common::MessageHeader h = Header(i + 1);
    ok = pwrite(fd, h.bytes.data(), h.bytes.size(), kBlock * (1 + i * kBlocks)) == kBlock;
  }
  struct stat st;
  ok = ok && fstat(fd, &st) == 0 && st.st_blocks * 512 < (int64_t{64} << 20);
  return close(fd) == 0 && ok;
}

TEST(LargeMessageFile, PastTwoGibibytesEveryMessageConverts) {
  test_support::TempDir tmp;
  const std::string root = tmp.path();
  ASSERT_EQ(mkdir((root + "/bbs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((root + "/pkt").c_str(), 0755), 0);
  test_support::WriteFileText(root + "/bbs/HOSTPKT.CFG",
                              "nodepkt\r\n \r\n \r\n" + root + "/pkt/\r\n" + root +
                                  "/pkt/\r\n \r\n \r\nPKZIP [FILE]\r\nPKUNZIP [FILE]\r\n1,2,Y\r\n");
  test_support::WriteFileText(root + "/pkt/NODEPKT.QWK", "qwk");
  bool sparse = true;
  test_support::FakeRunner runner;
  runner.SetAction([&](const platform::Command& c, const std::string& cwd) {
    if (c.programWords[0] == "PKUNZIP") {
      sparse = WriteSparseMessages(cwd + "/MESSAGES.DAT");
    } else {
      test_support::WriteFileText(c.packetArgument, "rep");
    }
    return platform::RunResult{true, 0};
  });
  SinkingDisk disk(root + "/bbs");
  platform::TextScreen screen;
  test_support::ScriptedKeyboard keyboard;
  test_support::NullPainter painter;
  test_support::FixedClock clock;
  platform::Platform p{disk, runner, screen, keyboard, painter, clock};
  int level = RunConverter(p, {"HOSTPKT", "O"}, test_support::PackedAsWritten(disk));
  if (!sparse) GTEST_SKIP() << "this file system does not keep files sparse";
  ASSERT_EQ(level, 0);

  // Each text of zero bytes is copied but its trimmed last chunk (30
  // blocks): 1,023 chunks of 32 blocks, then the closing block.
  const int64_t written = 1 + 1023 * 32 + 1;
  ASSERT_EQ(disk.size, kBlock * (1 + kMessages * written));
  ASSERT_GT(disk.size, int64_t{1} << 31);
  for (int64_t i = 0; i < kMessages; ++i) {
    SCOPED_TRACE(i);
    int64_t at = kBlock * (1 + i * written);
    ASSERT_TRUE(disk.blocks.count(at));
    common::MessageHeader h;
    std::copy(disk.blocks[at].begin(), disk.blocks[at].end(), h.bytes.begin());
    EXPECT_EQ(h.NumberField(), 2);
    EXPECT_EQ(h.Conference(), 2);
    EXPECT_EQ(h.BlockCount(), written);
    EXPECT_EQ(disk.blocks[at + kBlock * (written - 1)].substr(0, 15), "\xe3--- VELK 2.10\xe3");
  }
  std::string log = test_support::ReadFileText(root + "/bbs/VELK.LOG");
  EXPECT_NE(log.find("     Total messages: 520\r\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace velk::converter
