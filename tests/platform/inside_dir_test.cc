// A directory entered for a scope is left on every path out of it.
#include "platform/inside_dir.h"

#include <gtest/gtest.h>

#include "support/memory_disk.h"

namespace velk::platform {
namespace {

TEST(InsideDir, BackToTheStartOnEveryPath) {
  struct Case {
    const char* name;
    bool leaveEarly;
    bool entered;
    const char* inside;
  };
  for (const Case& c : {
           Case{"WORK", false, true, "/bbs/WORK"},
           Case{"work", false, true, "/bbs/WORK"},  // DOS names are case-blind
           Case{"WORK", true, true, "/bbs/WORK"}, Case{"MISSING", false, false, "/bbs"},
           Case{"FILE", false, false, "/bbs"},  // a file is no directory
       }) {
    test_support::MemoryDisk disk("/bbs");
    disk.AddDir("/bbs/WORK");
    disk.AddFile("/bbs/FILE", "x");
    {
      InsideDir work(disk, c.name);
      EXPECT_EQ(work.entered(), c.entered) << c.name;
      EXPECT_EQ(disk.CurrentDir(), c.inside) << c.name;
      if (c.leaveEarly) {
        work.Leave();
        EXPECT_EQ(disk.CurrentDir(), "/bbs") << c.name;
        work.Leave();  // once only: a second would climb above the start
        EXPECT_EQ(disk.CurrentDir(), "/bbs") << c.name;
      }
    }
    EXPECT_EQ(disk.CurrentDir(), "/bbs") << c.name;
  }
}

TEST(InsideDir, TakesOverADirectoryJustEntered) {
  test_support::MemoryDisk disk("/bbs");
  disk.AddDir("/bbs/WORK");
  ASSERT_TRUE(disk.ChangeDir("WORK"));
  {
    InsideDir work = InsideDir::AlreadyEntered(disk);
    EXPECT_TRUE(work.entered());
  }
  EXPECT_EQ(disk.CurrentDir(), "/bbs");
}

}  // namespace
}  // namespace velk::platform
