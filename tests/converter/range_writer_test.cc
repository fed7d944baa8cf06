// The background writer: batches go out in order at their offsets, one
// walk of a single batch needs no thread, and a failed batch stops the
// ones behind it.
#include "converter/range_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/recording_file.h"

namespace velk::converter {
namespace {

using test_support::RecordingFile;

std::vector<platform::ByteRange> Ranges(const std::vector<std::string>& parts) {
  std::vector<platform::ByteRange> ranges;
  for (const std::string& p : parts) ranges.push_back({p.data(), p.size()});
  return ranges;
}

TEST(RangeWriter, BatchesGoOutInOrderAtTheirOffsetsOffTheCallersThread) {
  // Each batch's memory lives until the writer is done with it.
  const std::vector<std::vector<std::string>> batches = {{"ab", "cd"}, {"EF"}, {"g", "h", "i"}};
  RecordingFile file;
  {
    RangeWriter writer(file);
    int64_t at = 0;
    for (const auto& parts : batches) {
      std::vector<platform::ByteRange> ranges = Ranges(parts);
      ASSERT_TRUE(writer.Submit(at, ranges));
      EXPECT_TRUE(ranges.empty());
      for (const std::string& p : parts) at += static_cast<int64_t>(p.size());
    }
    const std::string jk = "JK";
    std::vector<platform::ByteRange> last = {{jk.data(), jk.size()}};
    ASSERT_TRUE(writer.Write(at, last));
    EXPECT_TRUE(writer.Wait());
  }
  EXPECT_EQ(file.bytes, "abcdEFghiJK");
  ASSERT_EQ(file.threads.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(file.threads[i], std::this_thread::get_id()) << i;
  EXPECT_EQ(file.threads[3], std::this_thread::get_id());
}

TEST(RangeWriter, OneBatchWrittenAtOnceNeedsNoThread) {
  RecordingFile file;
  RangeWriter writer(file);
  const std::string only = "only";
  std::vector<platform::ByteRange> ranges = {{only.data(), only.size()}};
  ASSERT_TRUE(writer.Write(3, ranges));
  EXPECT_EQ(file.bytes, "...only");
  ASSERT_EQ(file.threads.size(), 1u);
  EXPECT_EQ(file.threads[0], std::this_thread::get_id());
}

// The failure of a batch in the background is told by the next call, and
// nothing is written behind it.
TEST(RangeWriter, AFailedBatchStopsTheBatchesBehindIt) {
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    RecordingFile file(failAt);
    RangeWriter writer(file);
    std::vector<std::string> parts = {"aa", "bb", "cc", "dd"};
    size_t accepted = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::vector<platform::ByteRange> ranges = {{parts[i].data(), parts[i].size()}};
      if (!writer.Submit(static_cast<int64_t>(2 * i), ranges)) break;
      EXPECT_TRUE(ranges.empty());
      ++accepted;
    }
    EXPECT_EQ(accepted, static_cast<size_t>(failAt));  // the failed one was accepted
    EXPECT_FALSE(writer.Wait());
    const std::string zz = "zz";
    std::vector<platform::ByteRange> last = {{zz.data(), zz.size()}};
    EXPECT_FALSE(writer.Write(8, last));
    EXPECT_EQ(file.threads.size(), static_cast<size_t>(failAt));
    EXPECT_EQ(file.bytes, std::string("aa").substr(0, failAt == 1 ? 0 : 2));
  }
}

}  // namespace
}  // namespace velk::converter
