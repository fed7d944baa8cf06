// Native paths cut at the last "/" and joined again.
#include "platform/native_path.h"

#include <gtest/gtest.h>

namespace velk::platform {
namespace {

TEST(SplitNativePath, OneRuleForTheRootAndBareNames) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  // The cut is at the last "/", which belongs to neither part: "a//b" gives "a/" and "b". Where
  // nothing stands before it the directory is "/", and with no slash at all it is ".".
  for (const Case& c : {
           Case{"a/b", "a", "b"},
           Case{"/a/b/c", "/a/b", "c"},
           Case{"/a", "/", "a"},
           Case{"a", ".", "a"},
           Case{"", ".", ""},
           Case{"/", "/", ""},
           Case{"a/", "a", ""},
           Case{"//a", "/", "a"},
           Case{"a//b", "a/", "b"},
       }) {
    NativeSplit split = SplitNativePath(c.path);
    EXPECT_EQ(split.dir, c.dir) << c.path;
    EXPECT_EQ(split.name, c.name) << c.path;
  }
}

TEST(JoinNativePath, NoDoubledSlashAfterTheRoot) {
  EXPECT_EQ(JoinNativePath("/", "a"), "/a");
  EXPECT_EQ(JoinNativePath(".", "a"), "./a");
  EXPECT_EQ(JoinNativePath("/x/y", "a"), "/x/y/a");
  // A bare "a" is not among these: it splits into "." and "a", which join to "./a".
  for (const char* path : {"/a", "./a", "x/a", "/x/y/a"}) {
    NativeSplit split = SplitNativePath(path);
    EXPECT_EQ(JoinNativePath(split.dir, split.name), path) << path;
  }
}

}  // namespace
}  // namespace velk::platform
