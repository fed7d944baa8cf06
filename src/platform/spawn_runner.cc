// Starting archivers: argument vector, current directory set in the child,
// standard output to /dev/null, no shell.
#include "platform/spawn_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"
#include "platform/real_disk.h"
#include "platform/stop_signals.h"
#include "velk/install_dirs.h"

extern char** environ;

namespace velk::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindInDir(const std::string& dir, const std::string& word) {
  if (dir.empty()) return "";
  std::string exact = dir + "/" + word;
  if (IsExecutableFile(exact)) return exact;
  std::optional<std::vector<std::string>> names = ListNativeDir(dir);
  if (!names) return "";
  std::vector<std::string> matches;
  for (const std::string& n : *names) {
    if (DosNameEquals(n, word) && IsExecutableFile(dir + "/" + n)) matches.push_back(n);
  }
  if (matches.empty()) return "";
  std::sort(matches.begin(), matches.end());
  return dir + "/" + matches.front();
}

enum class Waited { kReaped, kStillRunning, kCannotWait };

// Waits for the child until `seconds` have passed. A signal that comes
// meanwhile does not end the wait: the child ends first.
Waited WaitAtMost(pid_t pid, int seconds, int* status) {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return Waited::kReaped;
    if (done < 0 && errno != EINTR) return Waited::kCannotWait;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t elapsedMs =
        (now.tv_sec - start.tv_sec) * int64_t{1000} + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsedMs >= seconds * int64_t{1000}) return Waited::kStillRunning;
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

std::string ExecutableDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

std::string FindProgram(const std::string& word, const std::string& cwd, const std::string& exeDir,
                        const std::string& pathVar) {
  NativeDirLookup lookup;
  return FindProgram(word, cwd, exeDir, pathVar, lookup);
}

std::vector<std::string> ArchiverDirs() {
  const std::string exeDir = ExecutableDir();
  std::string_view privateDir = kPrivateProgramDir;
  if (privateDir.empty()) return {exeDir};
  if (privateDir.front() == '/') return {exeDir, std::string(privateDir)};
  if (exeDir.empty()) return {exeDir};
  // Joined without "..": /usr/bin and ../libexec/velk give /usr/libexec/velk,
  // the path a sysop knows. The executable's directory has no links left
  // in it (it comes from /proc/self/exe), so this is the same directory.
  std::string base = exeDir;
  while (privateDir.starts_with("../") && base != "/") {
    const size_t slash = base.rfind('/');
    base.resize(slash == 0 ? 1 : slash);
    privateDir.remove_prefix(3);
  }
  return {exeDir, (base == "/" ? "" : base) + "/" + std::string(privateDir)};
}

std::string FindProgram(const std::string& word, const std::string& cwd, const std::string& exeDir,
                        const std::string& pathVar, DirLookup& lookup) {
  return FindProgram(word, cwd, std::vector<std::string>{exeDir}, pathVar, lookup);
}

std::string FindProgram(const std::string& word, const std::string& cwd,
                        const std::vector<std::string>& firstDirs, const std::string& pathVar,
                        DirLookup& lookup) {
  if (word.empty()) return "";
  if (word.find('/') != std::string::npos || word.find('\\') != std::string::npos) {
    std::string native = ResolveDosPath(word, cwd, lookup);
    return IsExecutableFile(native) ? native : "";
  }
  for (const std::string& dir : firstDirs) {
    if (std::string found = FindInDir(dir, word); !found.empty()) return found;
  }
  size_t start = 0;
  while (start <= pathVar.size()) {
    size_t end = pathVar.find(':', start);
    if (end == std::string::npos) end = pathVar.size();
    std::string dir(pathVar.data() + start, end - start);
    if (dir.empty()) dir = ".";
    if (dir[0] != '/') dir.insert(0, cwd + "/");
    if (std::string found = FindInDir(dir, word); !found.empty()) return found;
    start = end + 1;
  }
  return "";
}

SpawnRunner::SpawnRunner(std::string exeDir, NativeDirLookup* lookup, ErrorOutput& errors)
    : SpawnRunner(std::vector<std::string>{std::move(exeDir)}, lookup, errors) {}

SpawnRunner::SpawnRunner(std::vector<std::string> firstDirs, NativeDirLookup* lookup,
                         ErrorOutput& errors)
    : firstDirs_(std::move(firstDirs)),
      lookup_(lookup != nullptr ? *lookup : ownLookup_),
      errors_(errors) {}

RunResult SpawnRunner::Run(const Command& command, const std::string& cwd) {
  RunResult result;
  if (command.programWords.empty()) {
    errors_.Line("(empty command): cannot start: no program named");
    return result;
  }
  const std::string& name = command.programWords.front();
  const char* pathEnv = std::getenv("PATH");
  std::string program =
      FindProgram(name, cwd, firstDirs_, pathEnv ? pathEnv : "/usr/bin:/bin", lookup_);
  if (program.empty()) {
    errors_.Line(name + ": cannot start: No such file or directory");
    return result;
  }
  std::vector<std::string> args = command.programWords;
  args[0] = program;
  if (!command.packetArgument.empty()) {
    args.push_back(command.packetArgument);
  } else if (!command.packetFile.empty()) {
    args.push_back(ResolveDosPath(command.packetFile, cwd, lookup_));
  }
  args.insert(args.end(), command.extraWords.begin(), command.extraWords.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errors_.Line(name + ": cannot start: " + std::strerror(rc));
    return result;
  }
  SetStoppableChild(pid);
  int status = 0;
  Waited bounded = command.timeoutSeconds > 0 ? WaitAtMost(pid, command.timeoutSeconds, &status)
                                              : Waited::kStillRunning;
  if (command.timeoutSeconds > 0 && bounded == Waited::kStillRunning) {
    kill(pid, SIGKILL);
    result.timedOut = true;
  }
  bool reaped = bounded == Waited::kReaped;
  int waited = reaped ? pid : -1;
  while (!reaped && (waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  SetStoppableChild(0);
  // The program may have changed directories within a tick of their times.
  lookup_.ForgetRecent();
  if (waited < 0) {
    errors_.Line(name + ": cannot wait: " + std::strerror(errno));
    return result;
  }
  result.started = true;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace velk::platform
