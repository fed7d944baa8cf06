// Starting programs without a shell.
#include "platform/spawn_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/file_text.h"
#include "support/recorded_errors.h"
#include "support/temp_dir.h"

namespace velk::platform {
namespace {

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

class SpawnRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exeDir_ = dir_.path() + "/bin";
    work_ = dir_.path() + "/work";
    mkdir(exeDir_.c_str(), 0755);
    mkdir(work_.c_str(), 0755);
    // Records its arguments one per line and where it ran; prints to stdout.
    WriteScript(exeDir_ + "/pkunzip",
                "pwd > args.txt\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> args.txt; done\n"
                "echo noise\nexit 3\n");
  }
  std::string Args() { return test_support::ReadFileText(work_ + "/args.txt"); }

  test_support::TempDir dir_;
  std::string exeDir_;
  std::string work_;
};

TEST_F(SpawnRunnerTest, ShellCharactersArriveAsOneArgument) {
  std::ofstream(dir_.path() + "/a;b $(touch PWNED) 'q\".QWK") << "x";
  SpawnRunner runner(exeDir_);
  Command cmd;
  cmd.programWords = SplitCommandWords("PKUNZIP -o");  // found case-blind beside the exe
  cmd.packetFile = "..\\a;b $(touch PWNED) 'q\".QWK";
  cmd.extraWords = {"*.DAT"};
  RunResult r = runner.Run(cmd, work_);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(Args(), work_ + "\n-o\n" + dir_.path() + "/a;b $(touch PWNED) 'q\".QWK\n*.DAT\n");
  struct stat st;
  EXPECT_NE(stat((work_ + "/PWNED").c_str(), &st), 0);
  EXPECT_NE(stat((dir_.path() + "/PWNED").c_str(), &st), 0);
}

TEST_F(SpawnRunnerTest, EmptyPacketFileAddsNoArgument) {
  SpawnRunner runner(exeDir_);
  Command cmd;
  cmd.programWords = {"pkunzip", "HOST", "I"};
  ASSERT_TRUE(runner.Run(cmd, work_).started);
  EXPECT_EQ(Args(), work_ + "\nHOST\nI\n");
}

TEST_F(SpawnRunnerTest, StandardInputAndOutputAreTheNullDevice) {
  WriteScript(exeDir_ + "/fds",
              "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
              "printf '%s\\n%s\\n' \"$in\" \"$out\" > fds.txt\n");
  SpawnRunner runner(exeDir_);
  Command cmd;
  cmd.programWords = {"fds"};
  cmd.packetFile = "X.QWK";
  ASSERT_TRUE(runner.Run(cmd, work_).started);
  // A program that asks a question must not wait on a cron job's input.
  EXPECT_EQ(test_support::ReadFileText(work_ + "/fds.txt"), "/dev/null\n/dev/null\n");
}

TEST_F(SpawnRunnerTest, MissingProgramGivesOneLineOnStandardError) {
  test_support::RecordedErrors errors;
  SpawnRunner runner(exeDir_, nullptr, errors);
  Command cmd;
  cmd.programWords = {"NOSUCHZIP"};
  cmd.packetFile = "X.QWK";
  RunResult r = runner.Run(cmd, work_);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(errors.lines,
            std::vector<std::string>{"NOSUCHZIP: cannot start: No such file or directory"});
  cmd.programWords.clear();
  EXPECT_FALSE(runner.Run(cmd, work_).started);
  EXPECT_EQ(errors.lines.back(), "(empty command): cannot start: no program named");
}

// A bound on the run time: a program within it ends as it would; one past
// it is killed and said to be.
TEST_F(SpawnRunnerTest, AProgramPastItsTimeoutIsKilled) {
  WriteScript(exeDir_ + "/hang", "exec sleep 600\n");
  SpawnRunner runner(exeDir_);
  Command cmd;
  cmd.programWords = {"pkunzip"};
  cmd.timeoutSeconds = 30;
  RunResult r = runner.Run(cmd, work_);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.timedOut);
  cmd.programWords = {"hang"};
  cmd.timeoutSeconds = 1;
  r = runner.Run(cmd, work_);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
}

TEST_F(SpawnRunnerTest, ProgramPathsResolveLikeFiles) {
  SpawnRunner runner("");
  Command cmd;
  cmd.programWords = {"..\\BIN\\PKUNZIP"};
  cmd.packetFile = "HOST.QWK";
  RunResult r = runner.Run(cmd, work_);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(Args(), work_ + "\n" + work_ + "/HOST.QWK\n");
}

TEST(FindProgram, LooksBesideTheExecutableThenAlongPath) {
  test_support::TempDir dir;
  std::string a = dir.path() + "/a";
  std::string b = dir.path() + "/b";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  WriteScript(b + "/PkZip", "");
  WriteScript(b + "/unzip", "");
  std::ofstream(a + "/unzip") << "not executable";
  EXPECT_EQ(FindProgram("PKZIP", "/", a, b), b + "/PkZip");
  EXPECT_EQ(FindProgram("unzip", "/", a, b), b + "/unzip");  // skips the non-executable
  EXPECT_EQ(FindProgram("zip7", "/", a, b), "");
}

// velk's own directory, then the package's private one, then PATH: the
// private pkunzip wins over one on PATH, one beside velk wins over both.
TEST(FindProgram, LooksInTheFirstDirectoriesInTheirOrderBeforePath) {
  test_support::TempDir dir;
  const std::string own = dir.path() + "/bin", priv = dir.path() + "/libexec",
                    path = dir.path() + "/path";
  for (const std::string& d : {own, priv, path}) mkdir(d.c_str(), 0755);
  for (const char* name : {"pkunzip", "pkzip", "unzip"}) WriteScript(path + "/" + name, "");
  WriteScript(priv + "/PKUNZIP", "");
  WriteScript(priv + "/pkzip", "");
  WriteScript(own + "/pkzip", "");
  NativeDirLookup lookup;
  const std::vector<std::string> first{own, priv};
  EXPECT_EQ(FindProgram("PKUNZIP", "/", first, path, lookup), priv + "/PKUNZIP");
  EXPECT_EQ(FindProgram("PKZIP", "/", first, path, lookup), own + "/pkzip");
  EXPECT_EQ(FindProgram("UNZIP", "/", first, path, lookup), path + "/unzip");
  // The runner searches the same way.
  SpawnRunner runner(first);
  Command cmd;
  cmd.programWords = {"pkunzip"};
  WriteScript(priv + "/PKUNZIP", "echo private > \"$0.ran\"\n");
  EXPECT_TRUE(runner.Run(cmd, dir.path()).started);
  EXPECT_EQ(test_support::ReadFileText(priv + "/PKUNZIP.ran"), "private\n");
}

TEST(SplitCommandWords, BlanksTabsAndQuotes) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  for (const Case& c : {
           Case{"PKZIP -m ", {"PKZIP", "-m"}},
           Case{"  unzip\t-o  ", {"unzip", "-o"}},
           Case{"\"C:\\Program Files\\zip\" -j", {"C:\\Program Files\\zip", "-j"}},
           Case{"7z x 'a b'\"c\"", {"7z", "x", "a bc"}},
           Case{"", {}},
           Case{"\"\"", {""}},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitCommandWords(c.text), c.words);
  }
  EXPECT_EQ(TextBeforePlaceholder("PKUNZIP [FILE] *.DAT"), "PKUNZIP ");
  EXPECT_EQ(TextBeforePlaceholder("PKUNZIP"), "PKUNZIP");
}

}  // namespace
}  // namespace velk::platform
