// DOS path resolution, on a fake directory listing and on the real disk.
#include "platform/dos_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "platform/real_disk.h"
#include "platform/spawn_runner.h"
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
      {"/home/bbs", {"qwk", "Work", "in"}},
      {"/home/bbs/in", {"hOST.QWK", "HOST.QWk"}},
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
           // Byte order, not the listing's: "H" sorts before "h", whatever follows.
           Case{"IN\\HOST.QWK", "/home/bbs", "/home/bbs/in/HOST.QWk"},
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

// Sets a directory's modification time an hour back, as a directory that
// has been still for a while has it.
void Age(const std::string& dir) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

// Runs `change` and sets the directory's times back as they were, as a
// change within one tick of the file system's clock leaves them.
template <class Change>
void WithinOneTick(const std::string& dir, Change change) {
  struct stat before;
  ASSERT_EQ(stat(dir.c_str(), &before), 0);
  change();
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

// A large directory is never listed for a name of up to 12 letters: its
// spellings are looked up one by one, and the first in byte order wins as
// in a listing. A small one is listed once and the listing kept.
TEST(ResolveDosPath, ListsOnlySmallDirectoriesForACaseBlindSearchAndKeepsTheListing) {
  test_support::TempDir dir;
  const std::string top = dir.path();
  const std::string big = top + "/Packets";
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  for (int i = 0; i < 8000; ++i) std::ofstream(big + "/msg" + std::to_string(i) + ".qwk") << "x";
  std::ofstream(big + "/host.qwk") << "x";
  std::ofstream(big + "/Host.qwk") << "x";
  std::ofstream(big + "/hOST.REP") << "x";
  std::ofstream(big + "/HOST.REp") << "x";
  ASSERT_EQ(symlink("nowhere", (big + "/link.qwk").c_str()), 0);
  struct stat bigStat;
  ASSERT_EQ(stat(big.c_str(), &bigStat), 0);
  if (bigStat.st_size < 128 * 1024) {
    GTEST_SKIP() << "this file system gives a directory of 8,000 entries " << bigStat.st_size
                 << " bytes, too few to tell it is large";
  }
  Age(top);
  Age(big);
  RealDisk disk(top);
  struct Case {
    const char* text;
    const char* native;  // below the temporary directory
    int64_t listings;    // read so far, counted from the start
  };
  for (const Case& c : {
           // Exact names, a dangling link among them, cost no listing.
           Case{"Packets/host.qwk", "/Packets/host.qwk", 0},
           Case{"Packets\\msg4999.qwk", "/Packets/msg4999.qwk", 0},
           Case{"Packets/link.qwk", "/Packets/link.qwk", 0},
           // Another case: the small start directory is listed once, the
           // large one not at all.
           Case{"PACKETS\\HOST.QWK", "/Packets/Host.qwk", 1},
           Case{"packets\\Link.QWK", "/Packets/link.qwk", 1},
           Case{"packets\\MSG17.QWK", "/Packets/msg17.qwk", 1},
           Case{"PACKETS\\NEW.REP", "/Packets/NEW.REP", 1},
           // The first letter counts most: "H" before "h", whatever follows.
           Case{"packets\\host.rep", "/Packets/HOST.REp", 1},
           // Too many letters to spell out: listed, and the listing kept.
           Case{"PACKETS\\ABCDEFGHIJKLM.QWK", "/Packets/ABCDEFGHIJKLM.QWK", 2},
           Case{"PACKETS\\MSG18.QWK", "/Packets/msg18.qwk", 2},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(disk.NativePath(c.text), top + c.native);
    EXPECT_EQ(disk.NativePath(c.text), ResolveDosPath(c.text, top, ListNativeDir));
    EXPECT_EQ(disk.Lookup().ListingsRead(), c.listings);
  }

  // What the spelling search found goes as a listing does: when another
  // process changes the directory, and when this one does, even within one
  // tick of the clock.
  Age(big);
  EXPECT_EQ(disk.NativePath("PACKETS\\NEW.REP"), big + "/NEW.REP");
  std::ofstream(big + "/new.rep") << "x";
  EXPECT_EQ(disk.NativePath("PACKETS\\NEW.REP"), big + "/new.rep");
  Age(big);
  EXPECT_EQ(disk.NativePath("PACKETS\\NEW.REP"), big + "/new.rep");
  WithinOneTick(big, [&] { ASSERT_TRUE(disk.DeleteFile("PACKETS\\NEW.REP")); });
  EXPECT_EQ(disk.NativePath("PACKETS\\NEW.REP"), big + "/NEW.REP");
  EXPECT_EQ(disk.Lookup().ListingsRead(), 2);

  // Another process adds an entry: the directory's time tells, and the
  // listing is read again.
  std::ofstream(top + "/new.rep") << "x";
  EXPECT_EQ(disk.NativePath("NEW.REP"), top + "/new.rep");
  EXPECT_EQ(disk.Lookup().ListingsRead(), 3);
  EXPECT_TRUE(disk.FileExists("NEW.REP"));

  // This process removes and makes entries: its listing goes at once, even
  // when the change leaves the directory's time as it was (a change within
  // one tick of the file system's clock).
  Age(top);
  EXPECT_EQ(disk.NativePath("NEW.REP"), top + "/new.rep");
  WithinOneTick(top, [&] { EXPECT_TRUE(disk.DeleteFile("NEW.REP")); });
  EXPECT_EQ(disk.NativePath("NEW.REP"), top + "/NEW.REP");
  WithinOneTick(top, [&] { ASSERT_TRUE(disk.MakeDir("work")); });
  EXPECT_EQ(disk.NativePath("WORK\\x"), top + "/work/x");
  WithinOneTick(top, [&] { EXPECT_TRUE(disk.RemoveDir("WORK")); });
  EXPECT_EQ(disk.NativePath("WORK\\x"), top + "/WORK/x");
}

// A directory that has just changed may change again within the same tick
// of the file system's clock, which its time would not show: its listing
// holds for this process until a started program has run.
TEST(ResolveDosPath, AListingOfAJustChangedDirectoryGoesOnceAProgramHasRun) {
  test_support::TempDir dir;
  RealDisk disk(dir.path());
  ASSERT_TRUE(disk.MakeDir("Packets"));
  const std::string packets = dir.path() + "/Packets";
  EXPECT_EQ(disk.NativePath("PACKETS\\NEW.REP"), packets + "/NEW.REP");
  EXPECT_EQ(disk.NativePath("packets\\NEW.REP"), packets + "/NEW.REP");
  // The start directory before and after Packets was made, Packets once.
  EXPECT_EQ(disk.Lookup().ListingsRead(), 3);

  // A program makes the file within the tick: the time stays as it was.
  SpawnRunner runner("", &disk.Lookup());
  Command touch;
  touch.programWords = {"touch", packets + "/new.rep"};
  WithinOneTick(packets, [&] { ASSERT_TRUE(runner.Run(touch, dir.path()).started); });
  EXPECT_EQ(disk.NativePath("PACKETS\\NEW.REP"), packets + "/new.rep");
  EXPECT_TRUE(disk.FileExists("PACKETS\\NEW.REP"));
}

}  // namespace
}  // namespace velk::platform
