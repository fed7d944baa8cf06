// The built pkzip and pkunzip as programs, and against Info-ZIP zip/unzip
// and 7z, each run as a program in a fresh directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "archiver/archive_files.h"
#include "archiver/deflate_member.h"
#include "archiver/zip_index.h"
#include "support/temp_dir.h"

// Starts the built pkzip and pkunzip as separate processes and checks them against other ZIP and
// 7z programs in both directions. Most tests go through the fixture's Run, which hands the
// argument list to RunProgram and gets back a Ran with status, output and error text. The fixture
// keeps three directories apart: work_ is packed from or unpacked into, packets_ holds the
// archives and capture_ the caught output. The signal test spawns its programs itself, since it
// has to act while they run. The external tools have to be installed, except busybox, which is
// looked for first.
extern char** environ;

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;
using archive_test::ListDir;
using archive_test::NoiseBytes;
using archive_test::ReadFileText;
using archive_test::WordText;
using archive_test::WriteFileText;
using Names = std::vector<std::string>;

// Holds what one finished program left behind. If it could not be started, status stays -1 and err
// says so in place of the program's own output.
struct Ran {
  int status = -1;  ///< exit status, or -1 when it did not end normally
  std::string out;
  std::string err;
};

// Runs a program (looked up on PATH when it has no "/") in `cwd`; its output
// is caught in `captureDir`, away from the directory the program packs.
Ran RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
               const std::string& captureDir) {
  std::string outPath = captureDir + "/stdout";
  std::string errPath = captureDir + "/stderr";
  // The child carries these out in the order they are added, before the program starts. The output
  // files are opened ahead of the change of directory, so their paths do not depend on cwd.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that asks a question reads end of file at once instead of waiting for an answer.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Changes the directory in the child only; the test process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // These pointers lead into argv's own strings, which outlive the spawn. The cast is needed
  // because the interface takes char* for its arguments.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Ran ran;
  // posix_spawnp returns the error number itself, and without a child there is no pid to wait for.
  if (rc != 0) {
    ran.err = "cannot start " + argv[0];
    return ran;
  }
  int wstatus = 0;
  // A signal to the test process can interrupt the wait, which is then taken up again.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) ran.status = WEXITSTATUS(wstatus);
  // Read after the child has ended, so the files are complete. Going through files also means that
  // a program with much output never blocks on a full pipe.
  ran.out = ReadFileText(outPath);
  ran.err = ReadFileText(errPath);
  return ran;
}

// The names column of "unzip -l".
Names UnzipListNames(const std::string& listing) {
  Names names;
  std::istringstream in(listing);
  std::string line;
  // The table has a line of dashes above its rows and another below them, before the totals. Rows
  // are read only while the count is 1, which leaves out the heading and the sum.
  int dashes = 0;
  while (std::getline(in, line)) {
    if (line.rfind("---------", 0) == 0) {
      ++dashes;
      continue;
    }
    if (dashes != 1) continue;
    std::istringstream fields(line);
    std::string length, date, time, name;
    fields >> length >> date >> time;
    // The rest of the line is the name, so one with spaces stays whole; ws drops the padding in
    // front of it.
    std::getline(fields >> std::ws, name);
    names.push_back(name);
  }
  return names;
}

// Gives each test its own set of directories. The name Work has a capital letter while packets is
// all small, so a DOS path in other letter case reaches a packet only if it is matched against the
// names on disk.
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = root_.path() + "/Work";
    packets_ = root_.path() + "/packets";
    capture_ = root_.path() + "/capture";
    for (const std::string& d : {work_, packets_, capture_}) fs::create_directory(d);
  }
  Ran Run(const std::vector<std::string>& argv, const std::string& cwd) {
    return RunProgram(argv, cwd, capture_);
  }
  std::string Work(const std::string& name) const { return work_ + "/" + name; }

  velk::test_support::TempDir root_;
  std::string work_;
  std::string packets_;
  std::string capture_;
};

TEST_F(InteropTest, PacketMadeByZipUnpacksWithPkunzip) {
  std::string src = root_.path() + "/src";
  fs::create_directories(src + "/QWK");
  WriteFileText(src + "/MESSAGES.DAT", NoiseBytes(70000));
  WriteFileText(src + "/CONTROL.DAT", "VELK BBS\r\n");
  WriteFileText(src + "/QWK/NESTED.DAT", "nested");
  Ran zip =
      Run({"zip", "-q", "-r", packets_ + "/host.qwk", "MESSAGES.DAT", "CONTROL.DAT", "QWK"}, src);
  ASSERT_EQ(zip.status, 0) << zip.err;
  // A DOS path, resolved case-blind from the current directory.
  Ran unzip = Run({VELK_PKUNZIP, "..\\PACKETS\\HOST.QWK"}, work_);
  EXPECT_EQ(unzip.status, 0) << unzip.err;
  EXPECT_EQ(unzip.err, "");
  EXPECT_EQ(ListDir(work_), (Names{"CONTROL.DAT", "MESSAGES.DAT", "NESTED.DAT"}));
  EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")), NoiseBytes(70000));
  EXPECT_EQ(ReadFileText(Work("NESTED.DAT")), "nested");
}

// Covers the way from pkzip to unzip, with a file that hardly compresses, one that compresses well
// and an empty one.
TEST_F(InteropTest, PacketMadeByPkzipPassesUnzip) {
  WriteFileText(Work("MESSAGES.DAT"), NoiseBytes(100000));
  WriteFileText(Work("node.ndx"), std::string(4000, 'n'));
  WriteFileText(Work("EMPTY"), "");
  // A drive letter stands for the root; "\\" separates.
  std::string dosPath = "C:" + packets_ + "/rep.qwk";
  // A root of "/tmp/r" would give "C:\tmp\r\packets\rep.qwk", which pkzip has to turn back into
  // the path used below.
  std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
  Ran zip = Run({VELK_PKZIP, dosPath}, work_);
  ASSERT_EQ(zip.status, 0) << zip.err;
  Ran test = Run({"unzip", "-t", packets_ + "/rep.qwk"}, root_.path());
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  Ran list = Run({"unzip", "-l", packets_ + "/rep.qwk"}, root_.path());
  EXPECT_EQ(list.status, 0) << list.err;
  // The members come in sorted order and keep the letter case of the files.
  EXPECT_EQ(UnzipListNames(list.out), (Names{"EMPTY", "MESSAGES.DAT", "node.ndx"})) << list.out;
  Ran print = Run({"unzip", "-p", packets_ + "/rep.qwk", "MESSAGES.DAT"}, root_.path());
  EXPECT_EQ(print.out, NoiseBytes(100000));
  // Without -m the files stay.
  EXPECT_EQ(ListDir(work_), (Names{"EMPTY", "MESSAGES.DAT", "node.ndx"}));
}

// With -m the packed files are removed once they are in the archive. The member NODE.MSG gives way
// to node.msg and takes over its spelling, while KEPT.TXT, with no counterpart in work_, stays in
// the archive.
TEST_F(InteropTest, PkzipReplacesCaseBlindAndMoves) {
  std::string rep = packets_ + "/rep.qwk";
  WriteFileText(root_.path() + "/KEPT.TXT", "kept");
  WriteFileText(root_.path() + "/NODE.MSG", "old");
  ASSERT_EQ(Run({"zip", "-q", rep, "KEPT.TXT", "NODE.MSG"}, root_.path()).status, 0);
  WriteFileText(Work("node.msg"), "new");
  Ran zip = Run({VELK_PKZIP, "-m", "../PACKETS/REP.QWK"}, work_);
  ASSERT_EQ(zip.status, 0) << zip.err;
  EXPECT_EQ(ListDir(work_), Names{});
  Ran list = Run({"unzip", "-l", rep}, root_.path());
  EXPECT_EQ(UnzipListNames(list.out), (Names{"KEPT.TXT", "node.msg"})) << list.out;
  EXPECT_EQ(Run({"unzip", "-p", rep, "node.msg"}, root_.path()).out, "new");
  EXPECT_EQ(Run({"unzip", "-t", rep}, root_.path()).status, 0);
}

// The packet is no ZIP at all, so pkunzip has to go by its contents.
TEST_F(InteropTest, ArchiveMadeBy7zUnpacks) {
  std::string src = root_.path() + "/src";
  fs::create_directories(src + "/deep");
  WriteFileText(src + "/MESSAGES.DAT", NoiseBytes(30000));
  WriteFileText(src + "/deep/CONTROL.DAT", "control");
  Ran seven = Run({"7z", "a", "-bd", packets_ + "/host.7z", "MESSAGES.DAT", "deep"}, src);
  ASSERT_EQ(seven.status, 0) << seven.out << seven.err;
  Ran unzip = Run({VELK_PKUNZIP, packets_ + "/host.7z"}, work_);
  EXPECT_EQ(unzip.status, 0) << unzip.err;
  EXPECT_EQ(ListDir(work_), (Names{"CONTROL.DAT", "MESSAGES.DAT"}));
  EXPECT_EQ(ReadFileText(Work("MESSAGES.DAT")), NoiseBytes(30000));
  EXPECT_EQ(ReadFileText(Work("CONTROL.DAT")), "control");
}

// Archives as other archivers and hubs make them: the own reader takes
// the plain ones, and reads every one as libarchive does.
TEST_F(InteropTest, ArchivesOfOtherMakersReadAsLibarchiveReadsThem) {
  // DOS times are local times: a zone that is not UTC, with summer time.
  const char* oldTz = std::getenv("TZ");
  const std::string savedTz = oldTz != nullptr ? oldTz : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  std::string src = root_.path() + "/src";
  fs::create_directories(src + "/QWK");
  WriteFileText(src + "/MESSAGES.DAT", WordText(20000));
  WriteFileText(src + "/CONTROL.DAT", "VELK BBS\r\n");
  WriteFileText(src + "/QWK/NESTED.DAT", NoiseBytes(3000));
  fs::last_write_time(src + "/CONTROL.DAT",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds{std::chrono::seconds{1690000000}}));
  const std::string python =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', int(sys.argv[2])) as z:\n"
      "    z.write('MESSAGES.DAT'); z.write('QWK/NESTED.DAT'); z.write('QWK')\n"
      "    z.writestr('WRITTEN.DAT', 'no type in its mode'); z.writestr('EMPTY.DAT', '')\n";
  struct Case {
    std::string name;
    std::vector<std::string> argv;  // run in src, making packets/NAME
    bool plain;
  };
  const std::string out = packets_ + "/";
  for (const Case& c : {
           Case{"zip.qwk", {"zip", "-q", "-r", out + "zip.qwk", "."}, true},
           Case{"stored.qwk", {"zip", "-q", "-0", "-r", out + "stored.qwk", "."}, true},
           Case{"bare.qwk", {"zip", "-q", "-X", "-D", "-r", out + "bare.qwk", "."}, true},
           Case{"streamed.qwk", {"sh", "-c", "zip -q -r - . > " + out + "streamed.qwk"}, true},
           Case{"python.qwk", {"python3", "-c", python, out + "python.qwk", "8"}, true},
           Case{"pystored.qwk", {"python3", "-c", python, out + "pystored.qwk", "0"}, true},
           Case{"pkzip.qwk", {VELK_PKZIP, out + "PKZIP.QWK"}, true},
           Case{"7z.qwk", {"7z", "a", "-tzip", "-bd", out + "7z.qwk", "."}, false},
       }) {
    SCOPED_TRACE(c.name);
    Ran made = Run(c.argv, src);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string packet = out + (c.name == "pkzip.qwk" ? "PKZIP.QWK" : c.name);
    auto [own, general] = archive_test::BothReaders(packet, root_.path());
    EXPECT_TRUE(own.taken) << own;
    EXPECT_EQ(own, general);
    std::string bytes = ReadFileText(packet);
    EXPECT_EQ(ListPlainZip(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())
                  .has_value(),
              c.plain);
  }
  // The hubs' packets, as they came.
  size_t fixtures = 0;
  for (const auto& e : fs::directory_iterator(VELK_ARCHIVER_DATA)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".QWK" && ext != ".REP") continue;
    SCOPED_TRACE(e.path().string());
    auto [own, general] = archive_test::BothReaders(e.path().string(), root_.path());
    EXPECT_TRUE(own.taken) << own;
    EXPECT_EQ(own, general);
    ++fixtures;
  }
  EXPECT_GE(fixtures, 5u);
  setenv("TZ", savedTz.c_str(), 1);
  if (oldTz == nullptr) unsetenv("TZ");
  tzset();
}

TEST_F(InteropTest, FailuresGiveOneLineAndANonZeroStatus) {
  WriteFileText(Work("A.DAT"), "a");
  // Begins with the signature of a ZIP local header, but no valid archive follows.
  WriteFileText(packets_ + "/bad.qwk", "PK\x03\x04 not really");
  struct Case {
    std::vector<std::string> argv;
    std::string errStart;
  };
  // The expected paths show how names are resolved: BAD.QWK becomes bad.qwk because that file
  // exists, whereas NONE.QWK and NODIR match nothing and are reported as typed, with forward
  // slashes.
  for (const Case& c : {
           Case{{VELK_PKZIP, "-m", "..\\NODIR\\REP.QWK"},
                "pkzip: " + root_.path() + "/NODIR/REP.QWK: "},
           Case{{VELK_PKZIP, "-x", "REP.QWK"}, "pkzip: -x: unknown option"},
           Case{{VELK_PKZIP}, "pkzip: usage: pkzip [-m] ARCHIVE"},
           Case{{VELK_PKZIP, "-m", "..\\packets\\BAD.QWK"}, "pkzip: " + packets_ + "/bad.qwk: "},
           Case{{VELK_PKUNZIP}, "pkunzip: usage: pkunzip ARCHIVE"},
           Case{{VELK_PKUNZIP, "..\\packets\\NONE.QWK"}, "pkunzip: " + packets_ + "/NONE.QWK: "},
           Case{{VELK_PKUNZIP, "..\\packets\\BAD.QWK"}, "pkunzip: " + packets_ + "/bad.qwk: "},
       }) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
    Ran ran = Run(c.argv, work_);
    EXPECT_NE(ran.status, 0);
    EXPECT_EQ(ran.err.rfind(c.errStart, 0), 0u) << ran.err;
    // Has to come before the next check: for an empty string size() - 1 wraps round to npos, which
    // is also what find returns, and the two would compare equal.
    ASSERT_FALSE(ran.err.empty());
    // The first newline is the last character, so the message is exactly one line.
    EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;
    // A failed -m must not remove the files it was to move.
    EXPECT_EQ(ListDir(work_), Names{"A.DAT"});
    EXPECT_EQ(ReadFileText(packets_ + "/bad.qwk"), "PK\x03\x04 not really");
  }
}

// A link is reported on the error output, yet the run counts as a success. With -m the link stays
// in place, as it was not packed; A.DAT was packed and goes.
TEST_F(InteropTest, PkzipLeavesALinkOutWithALine) {
  WriteFileText(Work("A.DAT"), "a");
  WriteFileText(root_.path() + "/secret", "secret");
  fs::create_symlink(root_.path() + "/secret", Work("B.DAT"));
  Ran zip = Run({VELK_PKZIP, "-m", packets_ + "/rep.qwk"}, work_);
  EXPECT_EQ(zip.status, 0) << zip.err;
  EXPECT_EQ(zip.err, "pkzip: B.DAT: a link, left out\n");
  Ran list = Run({"unzip", "-l", packets_ + "/rep.qwk"}, root_.path());
  EXPECT_EQ(UnzipListNames(list.out), Names{"A.DAT"}) << list.out;
  EXPECT_EQ(ListDir(work_), Names{"B.DAT"});
}

// The bounds as they are set: 10,000 members unpack, 10,001 do not.
TEST_F(InteropTest, PkunzipTakesTenThousandMembersAndNoMore) {
  for (int members : {10000, 10001}) {
    SCOPED_TRACE(members);
    std::vector<archive_test::Member> list;
    // Empty members keep the archive small, since only their number matters here.
    for (int i = 0; i < members; ++i) list.emplace_back("M" + std::to_string(i), "");
    std::string packet = packets_ + "/many.qwk";
    ASSERT_TRUE(archive_test::MakeArchive(packet, list));
    // The first round leaves 10,000 files, which would spoil the empty listing expected of the
    // second.
    fs::remove_all(work_);
    fs::create_directory(work_);
    Ran unzip = Run({VELK_PKUNZIP, packet}, work_);
    if (members == 10000) {
      EXPECT_EQ(unzip.status, 0) << unzip.err;
      EXPECT_EQ(ListDir(work_).size(), 10000u);
    } else {
      // The extra member refuses the whole packet, so the 10,000 before it are not left behind
      // either.
      EXPECT_EQ(unzip.status, 1);
      EXPECT_EQ(unzip.err, "pkunzip: " + packet + ": more than 10000 members\n");
      EXPECT_EQ(ListDir(work_), Names{});
    }
  }
}

TEST_F(InteropTest, StoppedBySignalTheyLeaveNoTemporaryFile) {
  // 128 MiB of zeros, a small packet: long enough to write that the signal
  // comes while the temporary file is being filled.
  std::string packet = packets_ + "/big.qwk";
  ASSERT_TRUE(archive_test::MakeArchive(packet, {{"MESSAGES.DAT", std::string(128 << 20, '\0')}}));
  std::string src = root_.path() + "/src";
  fs::create_directory(src);
  // Unpacks the packet once undisturbed, which gives pkzip its large input in src.
  ASSERT_EQ(Run({VELK_PKUNZIP, packet}, src).status, 0);
  struct Case {
    std::string program;
    std::string archive;
    std::string cwd;
    std::string watched;  // where the temporary file appears
  };
  for (const Case& c :
       {Case{VELK_PKUNZIP, packet, work_, work_},
        Case{VELK_PKZIP, root_.path() + "/out/rep.qwk", src, root_.path() + "/out"}}) {
    // Makes the "out" directory for pkzip; for work_, which exists already, the call does nothing
    // and is no error.
    fs::create_directory(c.watched);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      SCOPED_TRACE(c.program + " " + std::to_string(sig));
      Names before = ListDir(c.watched);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addchdir_np(&actions, c.cwd.c_str());
      // argv needs strings that can be modified, and the case is const, so copies are made.
      std::string program = c.program;
      std::string archive = c.archive;
      char* argv[] = {program.data(), archive.data(), nullptr};
      pid_t pid;
      ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      // Polls every millisecond until the listing changes, the sign that the temporary file is
      // there, and gives up after 10,000 rounds, at least ten seconds.
      for (int waited = 0; ListDir(c.watched) == before && waited < 10000; ++waited) usleep(1000);
      kill(pid, sig);
      int wstatus = 0;
      while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
      }
      // A program that finished first would also leave no temporary file, so the test fails here
      // instead of passing without having tried anything.
      ASSERT_TRUE(WIFSIGNALED(wstatus)) << "ended before the signal: " << wstatus;
      // The programs must still end by the signal itself, not by a normal exit after tidying up,
      // so that whoever started them can see why they stopped.
      EXPECT_EQ(WTERMSIG(wstatus), sig);
      EXPECT_EQ(ListDir(c.watched), before);
    }
  }
}

// True when a program of that name is on PATH.
bool OnPath(const std::string& program) {
  // Without PATH the stream is empty and nothing is found.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // Empty entries, which a shell takes for the current directory, are passed over.
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Every unzipper there is here tests `rep` and unpacks exactly `files`
// from it, byte for byte; Python's zipfile reads each as deflated, or
// stored where the name says so ("STORED" in it).
using Contents = std::map<std::string, std::string>;
void ExpectEveryUnzipperReads(const std::string& rep, const Contents& files,
                              const std::string& root) {
  auto run = [&root](const std::vector<std::string>& argv, const std::string& cwd) {
    return RunProgram(argv, cwd, root + "/capture");
  };
  Ran unzip = run({"unzip", "-t", rep}, root);
  EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
  Ran seven = run({"7z", "t", "-bd", rep}, root);
  EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
  const std::string expected = root + "/expected";
  fs::remove_all(expected);
  fs::create_directory(expected);
  for (const auto& [name, data] : files) WriteFileText(expected + "/" + name, data);
  Ran python = run({"python3", "-c",
                    "import sys, zipfile, os\n"
                    "z = zipfile.ZipFile(sys.argv[1])\n"
                    "for i in z.infolist():\n"
                    "  assert i.compress_type == (0 if 'STORED' in i.filename else 8), i.filename\n"
                    "  assert z.read(i) == open(os.path.join(sys.argv[2], i.filename), 'rb').read()"
                    ", i.filename\n"
                    "print(len(z.infolist()))\n",
                    rep, expected},
                   root);
  EXPECT_EQ(python.status, 0) << python.err;
  EXPECT_EQ(python.out, std::to_string(files.size()) + "\n");

  struct Unpacker {
    std::string label;
    std::vector<std::string> argv;  // run in an empty directory
  };
  std::vector<Unpacker> unpackers = {{"pkunzip", {VELK_PKUNZIP, rep}},
                                     {"unzip", {"unzip", "-q", rep}},
                                     {"7z", {"7z", "x", "-bd", rep}}};
  if (OnPath("busybox")) {
    unpackers.push_back({"busybox unzip", {"busybox", "unzip", "-q", rep}});
  } else {
    std::printf("busybox is not installed: its unzip is not tried\n");
  }
  for (const Unpacker& u : unpackers) {
    SCOPED_TRACE(u.label);
    const std::string dir = root + "/out-" + std::to_string(&u - unpackers.data());
    fs::remove_all(dir);
    fs::create_directory(dir);
    Ran ran = run(u.argv, dir);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(ListDir(dir).size(), files.size());
    for (const auto& [name, data] : files) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(ReadFileText(dir + "/" + name) == data);
    }
  }
}

// Members around the piece size and past the size from which members are
// deflated in pieces, each unpacked by every unzipper there is here.
TEST_F(InteropTest, PiecesPassEveryUnzipper) {
  const size_t p = kPieceSize;
  const size_t from = kPiecesFrom;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"EMPTY", ""},
      {"ONE", "x"},
      {"PIECE-1", WordText(p - 1)},
      {"PIECE", WordText(p)},
      {"PIECE+1", WordText(p + 1)},
      {"FROM-1", WordText(from - 1)},
      {"FROM", WordText(from)},
      {"FROM+1", WordText(from + 1)},
      {"SEVERAL", WordText(from + 3 * p - 1)},
      {"MANY", WordText(5 * from + 12345)},
      {"NOISE", NoiseBytes(3 * from + 17)},
  };
  for (const auto& [name, data] : files) WriteFileText(Work(name), data);
  const std::string rep = packets_ + "/rep.zip";
  Ran zip = Run({VELK_PKZIP, rep}, work_);
  ASSERT_EQ(zip.status, 0) << zip.err;
  ExpectEveryUnzipperReads(rep, Contents(files.begin(), files.end()), root_.path());
}

// Update mode: the old members go over as their deflate (or stored) data
// was, not deflated again; a member of the same name, letter case aside, is
// replaced.
TEST_F(InteropTest, UpdateCopiesTheOldMembersAsTheyWere) {
  const std::string rep = packets_ + "/rep.zip";
  const std::string old = root_.path() + "/old";
  fs::create_directory(old);
  WriteFileText(old + "/BEST.TXT", WordText(300000));
  WriteFileText(old + "/STORED.DAT", WordText(5000));
  WriteFileText(old + "/NODE.MSG", "old messages");
  // Level 9 here and level 0 below give one member deflated by another program and one merely
  // stored. Packing them anew could change the method or the compressed size, which the comparison
  // would show.
  ASSERT_EQ(Run({"zip", "-q", "-9", rep, "BEST.TXT", "NODE.MSG"}, old).status, 0);
  ASSERT_EQ(Run({"zip", "-q", "-0", rep, "STORED.DAT"}, old).status, 0);
  // Maps each member's name to its method, compressed size, CRC and time. If the archive cannot be
  // opened the map is empty, which the check for three members catches.
  auto stats = [&rep] {
    std::map<std::string, std::tuple<uint16_t, uint64_t, uint32_t, time_t>> out;
    int code = 0;
    zip_t* za = zip_open(rep.c_str(), ZIP_RDONLY, &code);
    if (za == nullptr) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
      zip_stat_t st;
      if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0) {
        out[st.name] = {st.comp_method, st.comp_size, st.crc, st.mtime};
      }
    }
    // Closes the archive without writing anything to it.
    zip_discard(za);
    return out;
  };
  auto before = stats();
  ASSERT_EQ(before.size(), 3u);
  WriteFileText(Work("node.msg"), "new messages");
  // Large enough to be deflated in pieces, so new pieces and copied members end up in the same
  // archive.
  WriteFileText(Work("BIG.DAT"), WordText(2 * kPiecesFrom));
  Ran zip = Run({VELK_PKZIP, rep}, work_);
  ASSERT_EQ(zip.status, 0) << zip.err;
  auto after = stats();
  // The map sorts by byte value, capitals before small letters, so node.msg comes last. That
  // NODE.MSG is absent shows it was replaced.
  EXPECT_EQ((std::vector<std::string>{"BEST.TXT", "BIG.DAT", "STORED.DAT", "node.msg"}), [&after] {
    std::vector<std::string> names;
    for (const auto& entry : after) names.push_back(entry.first);
    return names;
  }());
  EXPECT_EQ(after["BEST.TXT"], before["BEST.TXT"]);
  EXPECT_EQ(after["STORED.DAT"], before["STORED.DAT"]);
  EXPECT_EQ(std::get<0>(after["STORED.DAT"]), ZIP_CM_STORE);
  EXPECT_EQ(Run({"unzip", "-t", rep}, root_.path()).status, 0);
  EXPECT_EQ(Run({"unzip", "-p", rep, "BEST.TXT"}, root_.path()).out, WordText(300000));
  EXPECT_EQ(Run({"unzip", "-p", rep, "node.msg"}, root_.path()).out, "new messages");
  EXPECT_TRUE(Run({"unzip", "-p", rep, "BIG.DAT"}, root_.path()).out == WordText(2 * kPiecesFrom));
}

// The archive's members by name: method, compressed size and CRC, as
// libzip reads its central directory.
std::map<std::string, std::tuple<uint16_t, uint64_t, uint32_t>> MemberStats(
    const std::string& rep) {
  std::map<std::string, std::tuple<uint16_t, uint64_t, uint32_t>> out;
  int code = 0;
  zip_t* za = zip_open(rep.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0) {
      out[st.name] = {st.comp_method, st.comp_size, st.crc};
    }
  }
  zip_discard(za);
  return out;
}

// Appending: each member goes on where its deflate stream (or stored data)
// ends, at sizes before and after that meet the piece boundaries, and
// twice, so that an appended member is continued in its turn; a member
// that is not there is added, a name matches letter case aside, and a
// member given nothing keeps its bytes.
TEST_F(InteropTest, AppendedMembersPassEveryUnzipper) {
  const size_t p = kPieceSize;
  struct Step {
    std::string name;  // in the archive
    std::string before;
    std::string added;  // by the first append, then by the second
    std::string again;
  };
  const std::vector<Step> steps = {
      {"EMPTY", "", "", ""},
      {"EMPTY-ONE", "", "x", "y"},
      {"ONE-PIECE", "x", WordText(p), "z"},
      {"PIECE-ONE", WordText(p - 1), "q", WordText(p + 1)},
      {"PIECE-PIECES", WordText(p), WordText(2 * p + 1), ""},
      {"PIECES-NOISE", WordText(3 * p + 5), NoiseBytes(kPiecesFrom), WordText(7)},
      {"NOISE-NOISE", NoiseBytes(p + 17), NoiseBytes(2 * p), NoiseBytes(1)},
      {"node.msg", WordText(3000), WordText(4000), WordText(128)},
      {"STORED.DAT", WordText(5000), "abc", WordText(p)},
  };
  const std::string rep = packets_ + "/rep.zip";
  const std::string old = root_.path() + "/old";
  fs::create_directory(old);
  for (const Step& s : steps) WriteFileText(old + "/" + s.name, s.before);
  WriteFileText(old + "/KEPT.TXT", WordText(9000));
  // A stored member from Info-ZIP, the rest from pkzip, which keeps it.
  ASSERT_EQ(Run({"zip", "-q", "-0", rep, "STORED.DAT"}, old).status, 0);
  fs::remove(old + "/STORED.DAT");
  ASSERT_EQ(Run({VELK_PKZIP, rep}, old).status, 0);
  const auto kept = MemberStats(rep)["KEPT.TXT"];

  Contents expected;
  for (const Step& s : steps) expected[s.name] = s.before;
  expected["KEPT.TXT"] = WordText(9000);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::string dir = root_.path() + "/append-" + std::to_string(round);
    fs::create_directory(dir);
    std::vector<std::string> argv = {VELK_PKZIP, "--append", rep};
    for (const Step& s : steps) {
      // The file in upper case: the member keeps its own spelling.
      const std::string file = s.name == "node.msg" ? "NODE.MSG" : s.name;
      const std::string& bytes = round == 1 ? s.added : s.again;
      WriteFileText(dir + "/" + file, bytes);
      argv.push_back(file);
      expected[s.name] += bytes;
    }
    WriteFileText(dir + "/NEW.TXT", WordText(round * 1000));
    argv.push_back("NEW.TXT");
    expected["NEW.TXT"] += WordText(round * 1000);
    Ran append = Run(argv, dir);
    ASSERT_EQ(append.status, 0) << append.err;
    EXPECT_EQ(append.err, "");
    ExpectEveryUnzipperReads(rep, expected, root_.path());
    auto stats = MemberStats(rep);
    EXPECT_EQ(stats["KEPT.TXT"], kept);
    EXPECT_EQ(std::get<0>(stats["STORED.DAT"]), ZIP_CM_STORE);
    EXPECT_EQ(ListDir(packets_), Names{"rep.zip"});
  }
}

// What cannot be continued is refused with status 3 and a line saying why,
// the archive left byte for byte as it was, so that the caller packs it
// whole; a wrong command line or a missing file fails before anything.
// A member its caller vouches for is not walked, only its last two bytes
// looked at: another archiver's stream is still refused by them, a member
// not named is still walked, and the lookalike only a walk tells apart is
// then continued, which is why velk vouches only for bytes it checked.
TEST_F(InteropTest, AKnownEndSparesOnlyTheWalk) {
  const std::string src = root_.path() + "/src";
  fs::create_directory(src);
  WriteFileText(src + "/NODE.MSG", WordText(20000));
  WriteFileText(Work("NODE.MSG"), "more");
  const std::string lookalike =
      "import sys, zipfile\n"
      "data = b'x' * 100 + bytes([0, 0, 0xff, 0xff, 3, 0])\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=0) as z:\n"
      "  z.writestr('NODE.MSG', data)\n";
  struct Case {
    std::string label;
    std::vector<std::string> make;  // run in src; REP is the archive
    std::string known;
    int status;
  };
  const std::vector<Case> cases = {
      {"pkzip's own", {VELK_PKZIP, "REP"}, "--known-end=NODE.MSG", 0},
      {"Info-ZIP's deflate", {"zip", "-q", "REP", "NODE.MSG"}, "--known-end=NODE.MSG", 3},
      {"a lookalike, another member known",
       {"python3", "-c", lookalike, "REP"},
       "--known-end=OTHER.MSG",
       3},
      {"a lookalike, known", {"python3", "-c", lookalike, "REP"}, "--known-end=node.msg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string rep = packets_ + "/rep.qwk";
    fs::remove(rep);
    std::vector<std::string> argv = c.make;
    std::replace(argv.begin(), argv.end(), std::string("REP"), rep);
    ASSERT_EQ(Run(argv, src).status, 0);
    const std::string before = ReadFileText(rep);
    Ran append = Run({VELK_PKZIP, "--append", c.known, rep, "NODE.MSG"}, work_);
    EXPECT_EQ(append.status, c.status) << append.err;
    if (c.status != 0) {
      EXPECT_NE(append.err.find("NODE.MSG: cannot be appended to"), std::string::npos);
      EXPECT_TRUE(ReadFileText(rep) == before);
    } else if (c.label == "pkzip's own") {
      EXPECT_EQ(Run({"unzip", "-p", rep, "NODE.MSG"}, root_.path()).out, WordText(20000) + "more");
    }
  }
}

TEST_F(InteropTest, AppendRefusesWhatItCannotContinue) {
  const std::string src = root_.path() + "/src";
  fs::create_directory(src);
  WriteFileText(src + "/NODE.MSG", WordText(20000));
  WriteFileText(Work("NODE.MSG"), "more");
  // A stored last block whose data ends in the bytes that end pkzip's
  // streams: only a walk of the whole stream tells it apart.
  const std::string lookalike =
      "import sys, zipfile\n"
      "data = b'x' * 100 + bytes([0, 0, 0xff, 0xff, 3, 0])\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=0) as z:\n"
      "  z.writestr('NODE.MSG', data)\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "assert raw[raw.index(b'PK\\x01\\x02') - 6:raw.index(b'PK\\x01\\x02')] == data[-6:]\n";
  const std::string twice =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  z.writestr('NODE.MSG', 'a')\n"
      "  z.writestr('node.msg', 'b')\n";
  struct Case {
    std::string label;
    std::vector<std::vector<std::string>> make;  // run in src; REP is the archive
    std::string why;
  };
  const std::vector<Case> cases = {
      {"Info-ZIP's deflate", {{"zip", "-q", "REP", "NODE.MSG"}}, "NODE.MSG: cannot be appended to"},
      {"a lookalike end", {{"python3", "-c", lookalike, "REP"}}, "NODE.MSG: cannot be appended to"},
      {"encrypted", {{"zip", "-q", "-P", "secret", "REP", "NODE.MSG"}}, "NODE.MSG: cannot be "},
      {"bzip2", {{"zip", "-q", "-Z", "bzip2", "REP", "NODE.MSG"}}, "compressed by method 12"},
      {"a directory member",
       {{VELK_PKZIP, "REP"}, {"mkdir", "-p", "sub"}, {"zip", "-q", "REP", "sub"}},
       "sub/: not a plain file"},
      {"a name twice", {{"python3", "-c", twice, "REP"}}, ": a name held twice"},
      {"not an archive", {{"cp", "NODE.MSG", "REP"}}, "not a ZIP archive"},
      // Copied as it is, a field no reader parses would spoil the new archive.
      {"a cut extra field",
       {{"python3", "-c",
         "import sys, zipfile\n"
         "i = zipfile.ZipInfo('KEPT.TXT')\n"
         "i.extra = b'ux\\x0b\\x00\\x01'\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "  z.writestr(i, 'kept')\n",
         "REP"}},
       "KEPT.TXT: a damaged extra field"},
      // pkzip's own member, its local header's CRC changed: which CRC the
      // new one would be joined onto is not known.
      {"headers that disagree",
       {{VELK_PKZIP, "REP"},
        {"python3", "-c",
         "import sys\n"
         "raw = bytearray(open(sys.argv[1], 'rb').read())\n"
         "raw[14] ^= 1\n"
         "open(sys.argv[1], 'wb').write(raw)\n",
         "REP"}},
       "its local header and its central directory entry disagree"},
      // Its local header's method: the new one would keep it.
      {"methods that disagree",
       {{VELK_PKZIP, "REP"},
        {"python3", "-c",
         "import sys\n"
         "raw = bytearray(open(sys.argv[1], 'rb').read())\n"
         "raw[8] = 0\n"
         "open(sys.argv[1], 'wb').write(raw)\n",
         "REP"}},
       "its local header and its central directory entry disagree"},
      // pkzip's own member with its closing block damaged: a stream cut short.
      {"a cut stream",
       {{VELK_PKZIP, "REP"},
        {"python3", "-c",
         "import sys\n"
         "raw = bytearray(open(sys.argv[1], 'rb').read())\n"
         "at = raw.index(b'PK\\x01\\x02')\n"
         "assert raw[at - 2:at] == b'\\x03\\x00'\n"
         "raw[at - 2] = 1\n"
         "open(sys.argv[1], 'wb').write(raw)\n",
         "REP"}},
       "NODE.MSG: cannot be appended to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string rep = packets_ + "/rep.qwk";
    fs::remove(rep);
    for (std::vector<std::string> argv : c.make) {
      std::replace(argv.begin(), argv.end(), std::string("REP"), rep);
      Ran made = Run(argv, src);
      ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    const std::string before = ReadFileText(rep);
    Ran append = Run({VELK_PKZIP, "--append", rep, "NODE.MSG"}, work_);
    EXPECT_EQ(append.status, 3) << append.err;
    EXPECT_EQ(append.err.rfind("pkzip: " + rep + ": ", 0), 0u) << append.err;
    EXPECT_NE(append.err.find(c.why), std::string::npos) << append.err;
    EXPECT_NE(append.err.find("; pack it whole instead\n"), std::string::npos) << append.err;
    EXPECT_TRUE(ReadFileText(rep) == before);
    EXPECT_EQ(ListDir(packets_), Names{"rep.qwk"});
  }

  // A missing archive is made; a wrong command line or file fails.
  const std::string made = packets_ + "/made.zip";
  ASSERT_EQ(Run({VELK_PKZIP, "--append", made, "NODE.MSG"}, work_).status, 0);
  EXPECT_EQ(Run({"unzip", "-p", made, "NODE.MSG"}, root_.path()).out, "more");
  const std::string kept = ReadFileText(made);
  struct Bad {
    std::vector<std::string> argv;
    int status;
    std::string err;
  };
  for (const Bad& b : {
           Bad{{VELK_PKZIP, "--append", made},
               2,
               "pkzip: usage: pkzip --append [--known-end=MEMBER]... ARCHIVE FILE..."},
           Bad{{VELK_PKZIP, "--append", made, "NONE.MSG"}, 1, "pkzip: NONE.MSG: cannot read: "},
           Bad{{VELK_PKZIP, "--append", made, "NODE.MSG", "node.msg"},
               1,
               "pkzip: NODE.MSG: given twice"},
       }) {
    SCOPED_TRACE(b.argv.back());
    Ran ran = Run(b.argv, work_);
    EXPECT_EQ(ran.status, b.status);
    EXPECT_EQ(ran.err.rfind(b.err, 0), 0u) << ran.err;
    EXPECT_TRUE(ReadFileText(made) == kept);
  }
}

// A member past 4 GiB needs the ZIP64 fields: its size, its compressed
// size and its CRC must come out whole. The file is sparse, so it costs
// no disk, only the time to deflate its zeros.
TEST_F(InteropTest, AMemberPastFourGibibytesHasItsZip64Fields) {
  // 4,294,967,297 bytes: cut to 32 bits the size would read 1, so a lost upper half cannot go
  // unnoticed.
  const uint64_t size = (uint64_t{1} << 32) + 1;
  const std::string huge = Work("HUGE.DAT");
  WriteFileText(huge, "");
  std::error_code ec;
  fs::resize_file(huge, size, ec);
  struct stat st;
  // st_blocks counts units of 512 bytes. More than 64 MiB really in use means the file system
  // filled the hole, and the test is skipped.
  if (ec || stat(huge.c_str(), &st) != 0 || st.st_blocks * 512 > (64 << 20)) {
    GTEST_SKIP() << "this file system cannot hold a sparse file of 4 GiB";
  }
  const std::string rep = packets_ + "/rep.zip";
  Ran zip = Run({VELK_PKZIP, rep}, work_);
  ASSERT_EQ(zip.status, 0) << zip.err;
  // The CRC of that many zeros, from the CRC of 1 MiB of them.
  const std::string mebibyte(1 << 20, '\0');
  const uLong oneMebibyte = crc32(0L, reinterpret_cast<const Bytef*>(mebibyte.data()), 1 << 20);
  uLong expected = 0;
  // crc32_combine joins the CRCs of two neighbouring stretches from the length of the second,
  // without its bytes. Starting at 0, the CRC of no data, 4096 steps of 1 MiB make 4 GiB.
  for (int i = 0; i < 4096; ++i) expected = crc32_combine(expected, oneMebibyte, 1 << 20);
  // The one byte past 4 GiB.
  expected = crc32(expected, reinterpret_cast<const Bytef*>(mebibyte.data()), 1);
  Ran python = Run({"python3", "-c",
                    "import sys, zipfile\n"
                    "i = zipfile.ZipFile(sys.argv[1]).getinfo('HUGE.DAT')\n"
                    "print(i.file_size, i.CRC, i.compress_type, i.compress_size < 2**32)\n",
                    rep},
                   root_.path());
  EXPECT_EQ(python.status, 0) << python.err;
  // Zeros shrink far below 4 GiB, so the compressed size stays under 2**32 while the full size
  // needs 64 bits.
  EXPECT_EQ(python.out, std::to_string(size) + " " + std::to_string(expected) + " 8 True\n");
  Ran list = Run({"unzip", "-Z", "-v", rep}, root_.path());
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("4294967297 bytes"), std::string::npos) << list.out;
  // 0x0001 is the ID of the ZIP64 extra field, so its presence is checked and not only the size
  // that unzip works out.
  EXPECT_NE(list.out.find("ID 0x0001 (PKWARE 64-bit sizes)"), std::string::npos) << list.out;
}

}  // namespace
}  // namespace velk::archiver
