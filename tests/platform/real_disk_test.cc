// RealDisk on a real temporary directory: what only Linux shows.
#include "platform/real_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace velk::platform {
namespace {

// Uses lstat, so a link counts as itself, even one whose target is missing. With stat, a dangling
// link would look like no entry at all.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The disk under test starts in dir_, while outside_ holds what planted links point to: a link
// wrongly followed shows as a change there. Files are set up and checked with plain system calls
// and streams, not through RealDisk.
class RealDiskTest : public ::testing::Test {
 protected:
  // The directory part of `rel` must exist already: the stream makes no directories, and a failed
  // open is not reported here. Binary mode keeps the bytes as given.
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(dir_.path() + "/" + rel, std::ios::binary) << text;
  }
  test_support::TempDir dir_;
  test_support::TempDir outside_;
};

// VELKQWK holds one entry of each kind that matters: a regular file, a directory with a file in
// it, a link to a file and a link to a directory. Only the first and third may go.
TEST_F(RealDiskTest, DeleteFilesTakesOnlyRegularFilesDirectlyInside) {
  ASSERT_EQ(mkdir((dir_.path() + "/VELKQWK").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/VELKQWK/sub").c_str(), 0755), 0);
  Write("VELKQWK/MESSAGES.DAT", "m");
  Write("VELKQWK/sub/keep", "k");
  std::ofstream(outside_.path() + "/precious") << "p";
  ASSERT_EQ(
      symlink((outside_.path() + "/precious").c_str(), (dir_.path() + "/VELKQWK/link").c_str()), 0);
  ASSERT_EQ(symlink(outside_.path().c_str(), (dir_.path() + "/VELKQWK/dirlink").c_str()), 0);

  RealDisk disk(dir_.path());
  EXPECT_TRUE(disk.HasFiles("velkqwk"));
  EXPECT_TRUE(disk.DeleteFiles("VELKQWK"));
  EXPECT_FALSE(Exists(dir_.path() + "/VELKQWK/MESSAGES.DAT"));
  EXPECT_FALSE(Exists(dir_.path() + "/VELKQWK/link"));  // the link goes, as a link
  EXPECT_EQ(test_support::ReadFileText(outside_.path() + "/precious"),
            "p");  // what it pointed to stays
  EXPECT_TRUE(Exists(dir_.path() + "/VELKQWK/sub/keep"));
  EXPECT_TRUE(Exists(dir_.path() + "/VELKQWK/dirlink"));
  // The subdirectory and the link to a directory are still there, so neither counts as a file.
  // They are also why RemoveDir must fail next.
  EXPECT_FALSE(disk.HasFiles("VELKQWK"));
  EXPECT_FALSE(disk.RemoveDir("VELKQWK"));  // not empty: nothing is forced
}

TEST_F(RealDiskTest, DirectoriesAndCurrentDirectory) {
  RealDisk disk(dir_.path());
  EXPECT_TRUE(disk.MakeDir("VELKREP"));
  EXPECT_FALSE(disk.MakeDir("velkrep"));  // exists, found case-blind
  EXPECT_TRUE(disk.ChangeDir("velkrep"));
  EXPECT_EQ(disk.CurrentDir(), dir_.path() + "/VELKREP");
  // The file does not exist yet: opening it for reading and writing creates it, in the directory
  // just entered rather than in the one the disk started in.
  std::unique_ptr<File> f = disk.Open("NODE.MSG", OpenMode::kReadWrite);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->Close());
  EXPECT_TRUE(Exists(dir_.path() + "/VELKREP/NODE.MSG"));
  EXPECT_TRUE(disk.ChangeDir(".."));
  // A failed change must leave the current directory as it was, which the next line checks.
  EXPECT_FALSE(disk.ChangeDir("NOWHERE"));
  EXPECT_EQ(disk.CurrentDir(), dir_.path());
  EXPECT_EQ(disk.Open("VELKREP", OpenMode::kRead), nullptr);  // a directory is no file
}

TEST_F(RealDiskTest, BufferedFileReadsWhatItWrote) {
  RealDisk disk(dir_.path());
  std::unique_ptr<File> f = disk.Open("OUT.MSG", OpenMode::kReadWrite);
  ASSERT_NE(f, nullptr);
  std::string block(128, 'a');
  ASSERT_TRUE(f->WriteAt(0, block.data(), block.size()));
  std::string more(3 << 20, 'b');  // past the write buffer
  ASSERT_TRUE(f->WriteAt(128, more.data(), more.size()));
  // Lands on offsets 5 to 7, inside the first block, so the file must not grow: the size stays 128
  // + 3,145,728 = 3,145,856 bytes.
  ASSERT_TRUE(f->WriteAt(5, "XYZ", 3));  // rewrite of an earlier header
  EXPECT_EQ(f->Size(), static_cast<int64_t>(128 + more.size()));
  char got[8] = {};
  // Offsets 3 to 8 hold two old bytes, the three rewritten ones and one more old byte. The file is
  // still open, so the read has to take account of writes that may not have reached the disk.
  ASSERT_EQ(f->ReadAt(3, got, 6), 6);
  EXPECT_EQ(std::string(got, 6), "aaXYZa");
  // Eight bytes are asked for, two before the end: the count tells how many there were, and
  // running into the end is no error.
  ASSERT_EQ(f->ReadAt(128 + more.size() - 2, got, 8), 2);  // short at the end
  ASSERT_TRUE(f->Close());
  std::string all = test_support::ReadFileText(dir_.path() + "/OUT.MSG");
  ASSERT_EQ(all.size(), 128 + more.size());
  EXPECT_EQ(all.substr(0, 10), "aaaaaXYZaa");
  EXPECT_EQ(all.substr(all.size() - 4), "bbbb");
}

// Ranges go out behind the buffered writes before them, more of them than
// one system call takes, empty ones among them; what was read before and is
// written over reads anew.
TEST_F(RealDiskTest, WrittenRangesFollowBufferedWritesAndReadBack) {
  RealDisk disk(dir_.path());
  std::unique_ptr<File> f = disk.Open("OUT.MSG", OpenMode::kReadWrite);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->WriteAt(0, "head", 4));
  char cached[4];
  // Read before the range write below goes over offsets 1 and 2, so a copy kept from this read
  // would be out of date by then.
  ASSERT_EQ(f->ReadAt(0, cached, 4), 4);
  std::vector<std::string> texts;
  std::string expected = "head";
  // Every seventh text is empty; the others have 1 to 50 bytes of a letter that changes with i, so
  // a range lost or out of place shows. For i = 8 it is nine times "i". Linux takes at most 1,024
  // ranges in one vectored write, so even the 2,142 texts that are not empty need three.
  for (int i = 0; i < 2500; ++i) {
    texts.push_back(
        i % 7 == 0 ? std::string()
                   : std::string(static_cast<size_t>(i % 50 + 1), static_cast<char>('a' + i % 26)));
    expected += texts.back();
  }
  // Built in a loop of its own, after the last push_back: the ranges are made from pointers into
  // the strings, and a growing vector moves its strings, short ones together with their bytes.
  std::vector<ByteRange> ranges;
  for (const std::string& t : texts) ranges.push_back({t.data(), t.size()});
  ASSERT_TRUE(f->WriteRangesAt(4, ranges));
  // Two bytes at offset 1 turn "head" into "hEAd" and leave the length alone.
  ASSERT_TRUE(f->WriteRangesAt(1, std::vector<ByteRange>{{"EA", 2}}));  // over the start
  expected.replace(1, 2, "EA");
  EXPECT_EQ(f->Size(), static_cast<int64_t>(expected.size()));
  ASSERT_EQ(f->ReadAt(0, cached, 4), 4);
  EXPECT_EQ(std::string(cached, 4), "hEAd");
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(test_support::ReadFileText(dir_.path() + "/OUT.MSG"), expected);
}

TEST_F(RealDiskTest, AppendGoesToTheFileAtOnce) {
  Write("VELK.LOG", "old\r\n");
  RealDisk disk(dir_.path());
  std::unique_ptr<File> log = disk.Open("velk.log", OpenMode::kAppend);
  ASSERT_NE(log, nullptr);
  // The offset 0 does not place the text: in append mode it goes behind the five bytes already
  // there.
  ASSERT_TRUE(log->WriteAt(0, "new\r\n", 5));
  EXPECT_EQ(test_support::ReadFileText(dir_.path() + "/VELK.LOG"),
            "old\r\nnew\r\n");  // before Close
  ASSERT_TRUE(log->Close());
}

TEST_F(RealDiskTest, ReplaceFileLeavesNoHalfFile) {
  Write("HOST.CFG", "old");
  RealDisk disk(dir_.path());
  // The name is given in lower case, yet the file keeps its spelling HOST.CFG. The listing below
  // would show a second entry if it did not.
  EXPECT_TRUE(disk.ReplaceFile("host.cfg", "new"));
  EXPECT_EQ(test_support::ReadFileText(dir_.path() + "/HOST.CFG"), "new");
  // With no such directory there is nowhere to put the new file, and the call reports failure.
  EXPECT_FALSE(disk.ReplaceFile("NOWHERE\\X.CFG", "x"));
  std::vector<std::string> names = *ListNativeDir(dir_.path());
  EXPECT_EQ(names, std::vector<std::string>{"HOST.CFG"});  // no temporary left
}

TEST_F(RealDiskTest, ReplaceFileNeverWritesThroughAPlantedLink) {
  std::ofstream(outside_.path() + "/precious") << "p";
  const std::string precious = outside_.path() + "/precious";
  // Links where a temporary file of a guessable name would go, and one in
  // place of the file itself: the link is replaced, its target never written.
  ASSERT_EQ(
      symlink(precious.c_str(), (dir_.path() + "/HOST.CFG.tmp" + std::to_string(getpid())).c_str()),
      0);
  ASSERT_EQ(symlink(precious.c_str(), (dir_.path() + "/.HOST.CFG.tmp").c_str()), 0);
  ASSERT_EQ(symlink(precious.c_str(), (dir_.path() + "/HOST.CFG").c_str()), 0);
  RealDisk disk(dir_.path());
  EXPECT_TRUE(disk.ReplaceFile("HOST.CFG", "new"));
  EXPECT_EQ(test_support::ReadFileText(precious), "p");
  // Looked at with lstat, because stat would follow a link left in place and report its regular
  // target.
  struct stat st;
  ASSERT_EQ(lstat((dir_.path() + "/HOST.CFG").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(test_support::ReadFileText(dir_.path() + "/HOST.CFG"), "new");
  // A temporary file left behind would be a fourth entry.
  EXPECT_EQ(ListNativeDir(dir_.path())->size(), 3u);  // the two planted links and the file
}

TEST_F(RealDiskTest, LeftoversOfAKilledReplaceAreRemovedAndNothingElse) {
  // Each name misses the pattern by one thing: the plain file, no digits, seven digits instead of
  // eight, capital digits, a letter after ".tmp", another file's name, no leading dot. What goes
  // is a dot, the file's name, a dot, eight lower-case hexadecimal digits and ".tmp".
  const std::vector<std::string> kept = {"VELKSEEN.DAT",
                                         ".VELKSEEN.DAT.tmp",
                                         ".VELKSEEN.DAT.0a1b2c3.tmp",
                                         ".VELKSEEN.DAT.0A1B2C3D.tmp",
                                         ".VELKSEEN.DAT.0a1b2c3d.tmpx",
                                         ".HOST.CFG.0a1b2c3d.tmp",
                                         "VELKSEEN.DAT.0a1b2c3d.tmp"};
  for (const std::string& name : kept) Write(name, "x");
  for (const char* name : {".VELKSEEN.DAT.0a1b2c3d.tmp", ".VELKSEEN.DAT.ffffffff.tmp"}) {
    Write(name, "half");
  }
  // A leftover that is a link goes as a name; its target stays.
  std::ofstream(outside_.path() + "/precious") << "p";
  ASSERT_EQ(symlink((outside_.path() + "/precious").c_str(),
                    (dir_.path() + "/.VELKSEEN.DAT.00000000.tmp").c_str()),
            0);
  RealDisk disk(dir_.path());
  disk.RemoveReplaceLeftovers("VELKSEEN.DAT");
  std::vector<std::string> names = *ListNativeDir(dir_.path());
  std::vector<std::string> expected = kept;
  // Both lists are sorted, as a directory is listed in no order to rely on.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(test_support::ReadFileText(outside_.path() + "/precious"), "p");
}

TEST_F(RealDiskTest, WorkFilesAreRegularFilesNeverLinks) {
  std::ofstream(outside_.path() + "/secret") << "s";
  ASSERT_EQ(mkdir((dir_.path() + "/VELKQWK").c_str(), 0755), 0);
  Write("VELKQWK/NETFLAGS.DAT", "n");
  ASSERT_EQ(symlink((outside_.path() + "/secret").c_str(),
                    (dir_.path() + "/VELKQWK/MESSAGES.DAT").c_str()),
            0);
  ASSERT_EQ(
      symlink((outside_.path() + "/new").c_str(), (dir_.path() + "/VELKQWK/NODE.MSG").c_str()), 0);
  RealDisk disk(dir_.path());
  EXPECT_TRUE(disk.FileExists("VELKQWK\\MESSAGES.DAT"));  // elsewhere a link to a file counts
  // The same name that has just counted as a file does not when links are refused, though its
  // target is a regular file.
  EXPECT_FALSE(disk.FileExists("VELKQWK\\MESSAGES.DAT", Links::kRefuse));
  EXPECT_EQ(disk.Open("VELKQWK\\MESSAGES.DAT", OpenMode::kRead, Links::kRefuse), nullptr);
  // A dangling link is never followed to create its target.
  EXPECT_EQ(disk.Open("VELKQWK\\NODE.MSG", OpenMode::kReadWrite, Links::kRefuse), nullptr);
  // The link's target never existed, so an open that followed the link with leave to create would
  // have made it.
  EXPECT_FALSE(Exists(outside_.path() + "/new"));
  EXPECT_TRUE(disk.FileExists("velkqwk\\netflags.dat", Links::kRefuse));
  EXPECT_NE(disk.Open("VELKQWK\\NETFLAGS.DAT", OpenMode::kRead, Links::kRefuse), nullptr);
  EXPECT_FALSE(disk.FileExists("VELKQWK", Links::kRefuse));
}

// A FIFO, link or directory is never opened as a file, and opening one
// never waits for its other end.
TEST_F(RealDiskTest, OnlyRegularFilesOpenAndAFifoNeverHangs) {
  ASSERT_EQ(mkfifo((dir_.path() + "/FIFO").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/DIR").c_str(), 0755), 0);
  Write("FILE", "f");
  ASSERT_EQ(symlink((dir_.path() + "/FILE").c_str(), (dir_.path() + "/LINK").c_str()), 0);
  RealDisk disk(dir_.path());
  // Each mode could go wrong in its own way: on a FIFO, a plain open for reading waits for a
  // writer, and one for writing waits for a reader.
  for (OpenMode mode : {OpenMode::kRead, OpenMode::kAppend, OpenMode::kReadWrite}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(disk.Open("FIFO", mode), nullptr);
    EXPECT_EQ(disk.Open("DIR", mode), nullptr);
    EXPECT_EQ(disk.Open("LINK", mode, Links::kRefuse), nullptr);
    std::unique_ptr<File> file = disk.Open("FILE", mode);
    ASSERT_NE(file, nullptr);
    // The file is blocking again: a write goes out whole.
    if (mode != OpenMode::kRead) {
      EXPECT_TRUE(file->WriteAt(1, "g", 1));
    }
    EXPECT_TRUE(file->Close());
  }
  // Exists asks only whether the name is taken, by an entry of whatever kind. ListFiles below is
  // stricter and leaves out even the link to a regular file.
  for (const char* name : {"FIFO", "DIR", "FILE", "LINK"}) EXPECT_TRUE(disk.Exists(name)) << name;
  EXPECT_FALSE(disk.Exists("NONE"));
  std::vector<std::string> files = disk.ListFiles(".");
  EXPECT_EQ(files, std::vector<std::string>{"FILE"});
}

TEST_F(RealDiskTest, CopyFileMakesANewFileOnly) {
  // Five bytes over 3 MiB, so that a copy made in blocks of a round size ends with a partial one.
  std::string big(3 * 1024 * 1024 + 5, 'x');
  // Marks the start of each 4,096 bytes with its block number, cut to one byte, so that a block
  // lost or put in its neighbour's place changes the text.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  Write("REP", big);
  Write("TAKEN", "t");
  std::ofstream(outside_.path() + "/victim") << "v";
  ASSERT_EQ(symlink((outside_.path() + "/victim").c_str(), (dir_.path() + "/PLANTED").c_str()), 0);
  RealDisk disk(dir_.path());
  ASSERT_TRUE(disk.CopyFile("REP", "COPY"));
  EXPECT_EQ(test_support::ReadFileText(dir_.path() + "/COPY"), big);
  // Different inodes show that the copy is a file of its own and not a second name for the source.
  EXPECT_NE(disk.Identity("COPY")->inode, disk.Identity("REP")->inode);
  // Never over a file or through a link; nothing from a missing source.
  EXPECT_FALSE(disk.CopyFile("REP", "TAKEN"));
  EXPECT_EQ(test_support::ReadFileText(dir_.path() + "/TAKEN"), "t");
  EXPECT_FALSE(disk.CopyFile("REP", "PLANTED"));
  EXPECT_EQ(test_support::ReadFileText(outside_.path() + "/victim"), "v");
  EXPECT_FALSE(disk.CopyFile("NONE", "OTHER"));
  EXPECT_FALSE(Exists(dir_.path() + "/OTHER"));
}

// A source whose read fails halfway, as a file on a failing disk would.
class FailingSource : public File {
 public:
  // Promises 131,072 bytes, but only a read at offset 0 succeeds. The failure therefore shows only
  // if the copying makes a further read.
  int64_t Size() override { return 2 * 65536; }
  int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
    // Returns -1, a read error, where 0 would look like the end of the file.
    if (offset > 0) return -1;
    std::fill_n(static_cast<char*>(buffer), n, 'f');
    return static_cast<int64_t>(n);
  }
  bool WriteAt(int64_t, const void*, size_t) override { return false; }
  bool Close() override { return true; }
};

// The name shows a whole file or nothing, never changes what was there (a
// file, or a link, which is never followed) and no temporary file stays.
TEST_F(RealDiskTest, LinkNewFileShowsOnlyAWholeFileAndNeverReplaces) {
  const std::string big(200'000, 'b');
  Write("REP", big);
  Write("TAKEN", "t");
  // Sits at the temporary name that the first row uses: that row must still succeed, and with the
  // new bytes, not these.
  Write(".NEW.part", "left by a killed run");
  ASSERT_EQ(symlink((outside_.path() + "/victim").c_str(), (dir_.path() + "/PLANTED").c_str()), 0);
  RealDisk disk(dir_.path());
  // Several rows copy from this one open file. Each read names its own offset, so a row does not
  // depend on where the one before it stopped.
  std::unique_ptr<File> rep = disk.Open("REP", OpenMode::kRead);
  ASSERT_NE(rep, nullptr);
  FailingSource failing;
  const std::string d = dir_.path() + "/";
  // `from` is a borrowed pointer: the opened file and the failing source must outlive the rows.
  // The error is compared in full, and a name already taken leaves it empty, since that is an
  // outcome of its own and not a failure.
  struct Row {
    std::string to, temp;
    File* from;
    NewFile outcome;
    std::string error;
  } rows[] = {
      {d + "NEW", d + ".NEW.part", rep.get(), NewFile::kLinked, ""},
      {d + "TAKEN", d + ".TAKEN.part", rep.get(), NewFile::kNameTaken, ""},
      {d + "PLANTED", d + ".PLANTED.part", rep.get(), NewFile::kNameTaken, ""},
      {d + "CUT", d + ".CUT.part", &failing, NewFile::kFailed, "cannot write " + d + ".CUT.part"},
      {d + "NONE/REP", d + "NONE/.REP.part", rep.get(), NewFile::kFailed,
       "cannot create " + d + "NONE/.REP.part: No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.to);
    std::string error;
    EXPECT_EQ(disk.LinkNewFile(row.to, row.temp, *row.from, &error), row.outcome);
    EXPECT_EQ(error, row.error);
    // Checked for each outcome, success included: once the new name is linked, the temporary one
    // has to go as well.
    EXPECT_FALSE(Exists(row.temp));
  }
  EXPECT_EQ(test_support::ReadFileText(d + "NEW"), big);
  EXPECT_EQ(test_support::ReadFileText(d + "TAKEN"), "t");
  // The planted link dangles, so a write through it would have created this file.
  EXPECT_FALSE(Exists(outside_.path() + "/victim"));
  EXPECT_FALSE(Exists(d + "CUT"));
}

TEST_F(RealDiskTest, OneLockPerDirectory) {
  RealDisk first(dir_.path());
  RealDisk second(dir_.path());
  // Starts as true to show that the call sets it. Together with a null lock, true means that
  // somebody else holds it, and false that it could not be taken for another reason.
  bool held = true;
  std::unique_ptr<Lock> lock = first.LockDirectory(".", &held);
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(held);
  // The same directory under its full path, asked for by a second disk in the same process. The
  // lock must hold there too, which classic fcntl record locks, owned by the process as a whole,
  // would not do.
  EXPECT_EQ(second.LockDirectory(dir_.path(), &held), nullptr);
  EXPECT_TRUE(held);
  std::unique_ptr<Lock> elsewhere = second.LockDirectory(outside_.path(), &held);
  EXPECT_NE(elsewhere, nullptr);
  // Destroying the lock object releases the lock, so the second disk can take it next.
  lock.reset();
  EXPECT_NE(second.LockDirectory(".", &held), nullptr);
  EXPECT_EQ(second.LockDirectory("NOWHERE", &held), nullptr);
  EXPECT_FALSE(held);
}

// Only a regular file is a lock file: a FIFO, a directory or a link at its
// name is no lock, and nobody holds it, whatever errno said before.
TEST_F(RealDiskTest, ALockFileIsARegularFileOnly) {
  RealDisk disk(dir_.path());
  Write("TARGET", "");
  ASSERT_EQ(mkfifo((dir_.path() + "/FIFO").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_.path() + "/DIR").c_str(), 0700), 0);
  ASSERT_EQ(symlink("TARGET", (dir_.path() + "/LINK").c_str()), 0);
  for (const char* name : {"FIFO", "DIR", "LINK"}) {
    SCOPED_TRACE(name);
    bool held = true;
    // The value a non-blocking lock attempt leaves when another holds the lock. Left over from
    // before, it must not make these refusals look like a held lock.
    errno = EWOULDBLOCK;
    EXPECT_EQ(disk.LockFile(name, &held), nullptr);
    EXPECT_FALSE(held);
  }
  bool held = true;
  // No such file was made above, so the call creates it. The second attempt then fails on the same
  // disk object while `lock` is alive, this time with `held` set.
  std::unique_ptr<Lock> lock = disk.LockFile("RUN.LCK", &held);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(disk.LockFile("RUN.LCK", &held), nullptr);
  EXPECT_TRUE(held);
}

// The offset is 5,368,709,123. Cut to 32 bits it would be 1,073,741,827, so a narrow type anywhere
// on the way would give a wrong size or wrong bytes.
TEST_F(RealDiskTest, PositionsPastFourGibibytes) {
  // A sparse file: nothing but the bytes written takes room on the disk.
  const int64_t far = (int64_t{5} << 30) + 3;
  RealDisk disk(dir_.path());
  std::unique_ptr<File> f = disk.Open("BIG.MSG", OpenMode::kReadWrite);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->WriteAt(far, "far", 3));
  EXPECT_EQ(f->Size(), far + 3);
  ASSERT_TRUE(f->Close());
  // Opened afresh, so size and bytes come from the file on the disk and not from what the first
  // handle kept.
  f = disk.Open("BIG.MSG", OpenMode::kRead);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Size(), far + 3);
  char got[5] = {};
  // Starts two bytes before the written text, in the hole, which reads as zeros. The expected
  // string is given its length because it begins with NUL bytes.
  ASSERT_EQ(f->ReadAt(far - 2, got, 5), 5);
  EXPECT_EQ(std::string(got, 5), std::string("\0\0far", 5));
}

TEST_F(RealDiskTest, IdentityChangesWhenTheFileIsRewritten) {
  Write("NODE.REP", "one");
  RealDisk disk(dir_.path());
  std::optional<FileIdentity> before = disk.Identity("NODE.REP");
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(disk.Identity("node.rep"), before);
  // The old and new texts are both three bytes long, so the size alone could not tell them apart.
  ASSERT_TRUE(disk.ReplaceFile("NODE.REP", "two"));  // a new inode
  EXPECT_NE(disk.Identity("NODE.REP"), before);
  EXPECT_FALSE(disk.Identity("MISSING.REP").has_value());
}

}  // namespace
}  // namespace velk::platform
