// The background writer: batches go out in order at their offsets and are
// known by their tickets, a walk of a single batch needs no thread, and a
// failed batch stops the ones behind it.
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
    int64_t expected = 0;
    for (const auto& parts : batches) {
      std::vector<platform::ByteRange> ranges = Ranges(parts);
      EXPECT_EQ(writer.Submit(at, ranges), ++expected);
      EXPECT_TRUE(ranges.empty());
      for (const std::string& p : parts) at += static_cast<int64_t>(p.size());
    }
    writer.WaitFor(2);
    EXPECT_GE(writer.Done(), 2);
    const std::string jk = "JK";
    std::vector<platform::ByteRange> last = {{jk.data(), jk.size()}};
    ASSERT_TRUE(writer.Write(at, last));  // after all three
    EXPECT_EQ(writer.Done(), 4);
    EXPECT_EQ(writer.FirstFailed(), 0);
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

// The failure of a batch in the background is known by its ticket, and
// nothing is written behind it; once it is known, nothing more is queued.
TEST(RangeWriter, AFailedBatchStopsTheBatchesBehindIt) {
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    RecordingFile file(failAt);
    RangeWriter writer(file);
    std::vector<std::string> parts = {"aa", "bb", "cc", "dd"};
    int64_t last = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      std::vector<platform::ByteRange> ranges = {{parts[i].data(), parts[i].size()}};
      int64_t ticket = writer.Submit(static_cast<int64_t>(2 * i), ranges);
      if (ticket == 0) break;
      last = ticket;
    }
    writer.WaitFor(last);
    EXPECT_EQ(writer.FirstFailed(), failAt);
    std::vector<platform::ByteRange> ranges = {{parts[0].data(), 2}};
    EXPECT_EQ(writer.Submit(8, ranges), 0);
    const std::string zz = "zz";
    std::vector<platform::ByteRange> lastRanges = {{zz.data(), zz.size()}};
    EXPECT_FALSE(writer.Write(8, lastRanges));
    EXPECT_EQ(file.threads.size(), static_cast<size_t>(failAt));
    EXPECT_EQ(file.bytes, std::string("aa").substr(0, failAt == 1 ? 0 : 2));
  }
}

}  // namespace
}  // namespace velk::converter
