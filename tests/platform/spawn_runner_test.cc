// Starting programs without a shell.
#include "platform/spawn_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/real_disk.h"
#include "platform/stop_signals.h"
#include "support/file_text.h"
#include "support/recorded_errors.h"
#include "support/temp_dir.h"

namespace velk::platform {
namespace {

// The stream is closed at the end of its statement, before the script can be run: Linux refuses to
// execute a file that is open for writing. chmod is needed because a file made by ofstream has no
// execute bit.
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
  // The first line is the directory the program ran in, then comes one line per argument. Only
  // meaningful after Run has returned.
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
  // The packet lies in the parent of work_. The runner must turn this relative name into an
  // absolute native path and pass it on as a single argument.
  cmd.packetFile = "..\\a;b $(touch PWNED) 'q\".QWK";
  cmd.extraWords = {"*.DAT"};
  RunResult r = runner.Run(cmd, work_);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 3);
  // Fixes the order of the arguments: the remaining program words, the packet, then the extra
  // words. *.DAT arrives unexpanded, as no shell has seen it.
  EXPECT_EQ(Args(), work_ + "\n-o\n" + dir_.path() + "/a;b $(touch PWNED) 'q\".QWK\n*.DAT\n");
  struct stat st;
  // Had a shell run the $(touch PWNED) in the name, the file would appear in the directory it ran
  // in, so both candidates are checked.
  EXPECT_NE(stat((work_ + "/PWNED").c_str(), &st), 0);
  EXPECT_NE(stat((dir_.path() + "/PWNED").c_str(), &st), 0);
}

TEST_F(SpawnRunnerTest, EmptyPacketFileAddsNoArgument) {
  SpawnRunner runner(exeDir_);
  Command cmd;
  cmd.programWords = {"pkunzip", "HOST", "I"};
  ASSERT_TRUE(runner.Run(cmd, work_).started);
  // An empty argument would show as a blank line at the end.
  EXPECT_EQ(Args(), work_ + "\nHOST\nI\n");
}

TEST_F(SpawnRunnerTest, StandardInputAndOutputAreTheNullDevice) {
  // $$ stays the script's own process id inside $(...), where standard output is a pipe, so the
  // links read are the script's. The answers go to a file because standard output is discarded.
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

// With an error file the program's standard error goes there, made anew
// (what an earlier run left is gone) and never through a link; led groups
// with a keeper do the same.
TEST_F(SpawnRunnerTest, StandardErrorToTheErrorFile) {
  WriteScript(exeDir_ + "/talks", "echo 'ERROR! said' >&2\n");
  const std::string errors = work_ + "/errors";
  std::ofstream(errors) << "left from an earlier run, longer than what comes\n";
  SpawnRunner runner(exeDir_);
  Command cmd;
  cmd.programWords = {"talks"};
  cmd.errorFile = errors;
  ASSERT_TRUE(runner.Run(cmd, work_).started);
  EXPECT_EQ(test_support::ReadFileText(errors), "ERROR! said\n");
  runner.LeadOwnGroups();
  cmd.statusFile = work_ + "/status";
  ASSERT_TRUE(runner.Run(cmd, work_).started);
  EXPECT_EQ(test_support::ReadFileText(errors), "ERROR! said\n");
  ASSERT_EQ(unlink(errors.c_str()), 0);
  ASSERT_EQ(symlink((work_ + "/elsewhere").c_str(), errors.c_str()), 0);
  cmd.statusFile.clear();
  EXPECT_FALSE(runner.Run(cmd, work_).started == true &&
               access((work_ + "/elsewhere").c_str(), F_OK) == 0);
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
  EXPECT_EQ(r.whyNotStarted, "No such file or directory");
  cmd.programWords.clear();
  EXPECT_FALSE(runner.Run(cmd, work_).started);
  EXPECT_EQ(errors.lines.back(), "(empty command): cannot start: no program named");
}

// The reason names what is wrong with a program given by its path.
TEST_F(SpawnRunnerTest, AProgramThatCannotStartTellsWhy) {
  test_support::RecordedErrors errors;
  SpawnRunner runner(exeDir_, nullptr, errors);
  test_support::WriteFileText(work_ + "/notexec", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((work_ + "/notexec").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((work_ + "/adir").c_str(), 0755), 0);
  struct Case {
    const char* program;
    const char* reason;
  };
  for (const Case& c : {Case{"./notexec", "Permission denied"}, Case{"./adir", "Is a directory"},
                        Case{"./nothing/zip", "No such file or directory"}}) {
    SCOPED_TRACE(c.program);
    Command cmd;
    cmd.programWords = {c.program};
    RunResult r = runner.Run(cmd, work_);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.whyNotStarted, c.reason);
    EXPECT_EQ(errors.lines.back(), std::string(c.program) + ": cannot start: " + c.reason);
  }
}

// A bound on the run time: a program within it ends as it would; one past
// it is killed and said to be.
TEST_F(SpawnRunnerTest, AProgramPastItsTimeoutIsKilled) {
  // exec puts sleep in the shell's place, so the kill hits the sleeping process itself and leaves
  // no child behind.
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
  // Follows the shell convention of 128 plus the signal number: SIGKILL is 9, which gives 137.
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
}

// A pid a script wrote, once the file is whole.
pid_t PidIn(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::string text = test_support::ReadFileText(path);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// In a group of its own, a program past its timeout goes with everything it
// started, even a child that shrugs off SIGTERM, and all of it has ended
// when Run returns: nothing of it can finish the step's work later. How it
// ended is appended to the status file by a process of ours, which a kill
// takes along.
TEST_F(SpawnRunnerTest, AKilledGroupEndsWholeBeforeRunReturns) {
  WriteScript(exeDir_ + "/leaves-a-child",
              "(trap '' TERM; sleep 30; touch late) &\necho $! > child.pid\nwait\n");
  WriteScript(exeDir_ + "/ends", "exit \"$1\"\n");
  SpawnRunner runner(exeDir_);
  runner.LeadOwnGroups();
  const std::string status = work_ + "/status";
  struct Row {
    std::vector<std::string> words;
    int timeout;
    bool timedOut;
    int exitCode;
    std::string appended;  // to the status file
  };
  for (const Row& row : {Row{{"leaves-a-child"}, 1, true, 128 + SIGKILL, ""},
                         Row{{"ends", "3"}, 30, false, 3, "status 3\n"},
                         Row{{"ends", "0"}, 30, false, 0, "status 0\n"}}) {
    SCOPED_TRACE(row.words.front());
    std::ofstream(status) << "note\n";
    Command cmd;
    cmd.programWords = row.words;
    cmd.timeoutSeconds = row.timeout;
    cmd.statusFile = status;
    RunResult r = runner.Run(cmd, work_);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.timedOut, row.timedOut);
    EXPECT_EQ(r.exitCode, row.exitCode);
    EXPECT_EQ(test_support::ReadFileText(status), "note\n" + row.appended);
  }
  pid_t child = PidIn(work_ + "/child.pid");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(Gone(child));
}

// A lock shared with the programs started stays held while anything they
// left running lives, after its holder let it go.
TEST_F(SpawnRunnerTest, ASharedLockOutlivesItsHolderWhileAChildLives) {
  WriteScript(exeDir_ + "/leaves-a-sleeper", "sleep 30 &\necho $! > sleeper.pid\n");
  RealDisk disk(work_);
  bool held = false;
  std::unique_ptr<Lock> lock = disk.LockFile("run.lock", &held);
  ASSERT_TRUE(lock);
  lock->ShareWithChildren();
  SpawnRunner runner(exeDir_);
  runner.LeadOwnGroups();
  Command cmd;
  cmd.programWords = {"leaves-a-sleeper"};
  ASSERT_EQ(runner.Run(cmd, work_).exitCode, 0);
  lock.reset();
  EXPECT_FALSE(disk.LockFile("run.lock", &held));
  EXPECT_TRUE(held);
  pid_t sleeper = PidIn(work_ + "/sleeper.pid");
  ASSERT_GT(sleeper, 0);
  kill(sleeper, SIGKILL);
  for (int i = 0; i < 500 && !Gone(sleeper); ++i) {
    (void)waitpid(sleeper, nullptr, WNOHANG);  // ours: we reap what the programs leave
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(disk.LockFile("run.lock", &held));
}

// Out of our group, a program hears our stop signals only as passed on: a
// first one goes to its group, a second kills the group. In a process of
// its own, as the caught signals stay caught.
TEST_F(SpawnRunnerTest, StopSignalsArePassedOnToTheGroupAndASecondKillsIt) {
  WriteScript(exeDir_ + "/hears",
              "trap 'echo heard >> heard.txt' TERM\ntouch ready\n"
              "while :; do sleep 0.05; done\n");
  auto waitFor = [this](const char* name) {
    for (int i = 0; i < 1000 && access((work_ + "/" + name).c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  EXPECT_EXIT(
      {
        CaughtStopSignals signals;
        SpawnRunner runner(exeDir_);
        runner.LeadOwnGroups();
        std::thread sysop([&] {
          waitFor("ready");
          kill(getpid(), SIGTERM);
          waitFor("heard.txt");
          kill(getpid(), SIGTERM);
        });
        Command cmd;
        cmd.programWords = {"hears"};
        cmd.timeoutSeconds = 30;
        RunResult r = runner.Run(cmd, work_);
        sysop.join();
        bool heardOnce = test_support::ReadFileText(work_ + "/heard.txt") == "heard\n";
        std::exit(!r.timedOut && r.exitCode == 128 + SIGKILL && heardOnce &&
                          signals.Caught() == SIGTERM
                      ? 0
                      : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SpawnRunnerTest, ProgramPathsResolveLikeFiles) {
  // With no executable directory given, the program can be found only through the path in its
  // name, resolved from work_: up one level, then bin/pkunzip, case-blind.
  SpawnRunner runner("");
  Command cmd;
  cmd.programWords = {"..\\BIN\\PKUNZIP"};
  cmd.packetFile = "HOST.QWK";
  RunResult r = runner.Run(cmd, work_);
  EXPECT_TRUE(r.started);
  // HOST.QWK does not exist; the runner still passes its full path and leaves the judgement to the
  // program.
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
  // Directory a holds no such name, so the search goes on to b and returns the name as spelled on
  // disk.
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
           // Adjoining quoted pieces join into one word: 'a b' followed by "c" gives "a bc". Empty
           // quotes make one empty word, while empty text makes none. Backslashes are ordinary
           // characters, so DOS paths survive.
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
  // The cut falls right before the bracket: the blank stays, and everything from [FILE] on is
  // dropped, *.DAT included.
  EXPECT_EQ(TextBeforePlaceholder("PKUNZIP [FILE] *.DAT"), "PKUNZIP ");
  EXPECT_EQ(TextBeforePlaceholder("PKUNZIP"), "PKUNZIP");
}

}  // namespace
}  // namespace velk::platform
