// velk-node's start on SETTINGS and LOG files that are no regular files:
// refused at once, never waited on, never read without end.
#include "node/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "node/exchange.h"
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
  // is a FIFO: each ends the run with status 1 before anything is touched.
  for (const std::string& settings : {fifo, std::string("/dev/zero"), big, logToFifo}) {
    SCOPED_TRACE(settings);
    EXPECT_EQ(RunNode(settings, false), kExitFailed);
  }
  struct stat st;
  EXPECT_NE(stat((dir.path() + "/" + kLockName).c_str(), &st), 0);
}

}  // namespace
}  // namespace velk::node
