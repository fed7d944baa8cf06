// DOS path resolution, on a fake directory listing and on the real disk.
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/real_disk.h"
#include "support/temp_dir.h"

namespace velk::platform {
namespace {

ListDirFn FakeTree(std::map<std::string, std::vector<std::string>> tree) {
  return [tree](const std::string& dir) -> std::optional<std::vector<std::string>> {
    auto it = tree.find(dir);
    if (it == tree.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ResolveDosPath, MapsDosTextsOntoTheTree) {
  ListDirFn tree = FakeTree({
      {"/", {"home", "QWK"}},
      {"/home", {"bbs"}},
      {"/home/bbs", {"qwk", "Work"}},
      {"/home/bbs/qwk", {"node.qwk", "NODE.CFG", "Node.cfg"}},
      {"/QWK", {"host.qwk"}},
  });
  struct Case {
    const char* text;
    const char* cwd;
    const char* native;
  };
  for (const Case& c : {
           Case{"/HOME/BBS/QWK\\NODE.QWK", "/", "/home/bbs/qwk/node.qwk"},
           Case{"C:\\QWK\\HOST.QWK", "/home/bbs", "/QWK/host.qwk"},
           Case{"c:/qwk/", "/home", "/QWK"},
           Case{"\\", "/home/bbs", "/"},
           Case{"QWK\\NEW.REP", "/home/bbs", "/home/bbs/qwk/NEW.REP"},
           Case{"VELK.LOG", "/home/bbs", "/home/bbs/VELK.LOG"},
           Case{"..\\QWK\\node.QWK", "/home/bbs/Work", "/home/bbs/qwk/node.qwk"},
           Case{"work\\.\\\\x", "/home/bbs", "/home/bbs/Work/x"},
           // The exact name wins; otherwise the first case-blind match in byte order.
           Case{"Node.cfg", "/home/bbs/qwk", "/home/bbs/qwk/Node.cfg"},
           Case{"node.CFG", "/home/bbs/qwk", "/home/bbs/qwk/NODE.CFG"},
           Case{"..\\..\\..\\..", "/home/bbs", "/"},
           Case{"", "/home/bbs", "/home/bbs"},
       }) {
    SCOPED_TRACE(::testing::Message() << c.text << " from " << c.cwd);
    EXPECT_EQ(ResolveDosPath(c.text, c.cwd, tree), c.native);
  }
}

TEST(ResolveDosPath, OnlyLettersAToZAreCaseBlind) {
  ListDirFn tree = FakeTree({{"/",
                              {"\xC7"
                               "A",
                               "_x"}}});
  EXPECT_EQ(ResolveDosPath("\xE7"
                           "a",
                           "/", tree),
            "/\xE7"
            "a");  // no locale folding
  EXPECT_EQ(ResolveDosPath("_X", "/", tree), "/_x");
}

TEST(ResolveDosPath, FindsRealFilesCaseBlind) {
  test_support::TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/Packets").c_str(), 0755), 0);
  std::ofstream(dir.path() + "/Packets/host.qwk") << "x";
  RealDisk disk(dir.path());
  EXPECT_EQ(disk.NativePath("PACKETS\\HOST.QWK"), dir.path() + "/Packets/host.qwk");
  EXPECT_TRUE(disk.FileExists("packets/HOST.qwk"));
  EXPECT_FALSE(disk.FileExists("PACKETS"));  // a directory never matches
  EXPECT_TRUE(disk.DirectoryExists("PACKETS"));
}

}  // namespace
}  // namespace velk::platform
