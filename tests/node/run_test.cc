// velk-node's start on SETTINGS and LOG files that are no regular files:
// refused at once, never waited on, never read without end; and on a run
// directory another velk-node holds.
#include "node/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "node/exchange.h"
#include "platform/real_disk.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace velk::node {
namespace {

TEST(RunNode, SettingsAndLogThatAreNoRegularFilesAreRefusedAtOnce) {
  test_support::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string logToFifo = dir.path() + "/log.settings";
  std::ofstream(logToFifo) << "HOST = HOSTPKT\nLOG = fifo\n";
  const std::string big = dir.path() + "/big.settings";
  {
    std::ofstream out(big);
    for (int i = 0; i < (1 << 17); ++i) out << "# padding\n";
    out << "HOST = HOSTPKT\n";
  }
  // A FIFO with no writer, a device without end, one too large, a LOG that
  // is a FIFO: each ends the run as a configuration fault before anything
  // is touched.
  for (const std::string& settings : {fifo, std::string("/dev/zero"), big, logToFifo}) {
    SCOPED_TRACE(settings);
    EXPECT_EQ(RunNode(settings, false), kExitConfig);
  }
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/" + kLockName).c_str(), &st), 0);
}

// A second velk-node on the same run directory, whichever SETTINGS names
// it, leaves at once with the busy status and touches nothing.
TEST(RunNode, TheRunLockIsTakenOnce) {
  test_support::TempDir dir;
  const std::string settings = dir.path() + "/node.settings";
  std::ofstream(settings) << "HOST = HOSTPKT\nDIRECTORY = " << dir.path() << "\n";
  std::ofstream(dir.path() + "/HOSTPKT.QWK") << "waits";
  platform::RealDisk first(dir.path());
  bool held = true;
  std::unique_ptr<platform::Lock> lock = first.LockFile(kLockName, &held);
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(held);
  EXPECT_EQ(RunNode(settings, false), kExitBusy);
  EXPECT_EQ(test_support::ReadFileText(dir.path() + "/HOSTPKT.QWK"), "waits");
}

// Standard error as the journal takes it: a priority first, no time stamp
// (the journal has its own); elsewhere the line as the LOG has it. Steps
// only with -v.
TEST(StandardErrorLine, PrioritiesForTheJournal) {
  const std::string line = "2027-01-03 23:41:32 +0000 fetch: text";
  struct Row {
    Level level;
    bool verbose;
    bool journal;
    std::optional<std::string> shown;
  };
  for (const Row& row : {
           Row{Level::kFailure, false, true, "<3>fetch: text"},
           Row{Level::kWarning, false, true, "<4>fetch: text"},
           Row{Level::kStep, true, true, "<6>fetch: text"},
           Row{Level::kStep, false, true, std::nullopt},
           Row{Level::kFailure, false, false, line},
           Row{Level::kWarning, true, false, line},
           Row{Level::kStep, true, false, line},
           Row{Level::kStep, false, false, std::nullopt},
       }) {
    SCOPED_TRACE(static_cast<int>(row.level) * 4 + row.verbose * 2 + row.journal);
    EXPECT_EQ(StandardErrorLine(row.level, line, row.verbose, row.journal), row.shown);
  }
}

// JOURNAL_STREAM counts only when it names the file standard error is.
TEST(IsJournalStream, OnlyTheStreamItNames) {
  EXPECT_TRUE(IsJournalStream("8:123456", 8, 123456));
  EXPECT_FALSE(IsJournalStream(nullptr, 8, 123456));
  EXPECT_FALSE(IsJournalStream("", 8, 123456));
  EXPECT_FALSE(IsJournalStream("8:123457", 8, 123456));
  EXPECT_FALSE(IsJournalStream("9:123456", 8, 123456));
  EXPECT_FALSE(IsJournalStream("8:123456x", 8, 123456));
  EXPECT_FALSE(IsJournalStream("8", 8, 123456));
}

}  // namespace
}  // namespace velk::node
