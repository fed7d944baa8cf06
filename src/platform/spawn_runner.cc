// Starting archivers: argument vector, current directory set in the child,
// standard output to /dev/null, no shell.
#include "platform/spawn_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Finds an archiver on disk, starts it without a shell and waits for it to end. Run takes the
// first program word through FindProgram, which tries a path, then the executable's own directory,
// then PATH, and puts the result at the head of the argument vector. The child is polled by
// WaitAtMost when a time limit is set and waited for without limit otherwise. Its wait status
// becomes the exit code, and the kept directory listings that it may have made stale are dropped.
extern char** environ;

namespace velk::platform {
namespace {

// stat follows links, so a link to a program counts. The regular-file test keeps out directories,
// whose execute bit means search permission.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The exact spelling is tried first and saves listing the directory. An empty result means not
// found.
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
  // Directory order is arbitrary; sorting makes the same file win on each run.
  std::sort(matches.begin(), matches.end());
  return dir + "/" + matches.front();
}

// Why a program word names nothing to start: a path names a file that is
// missing, a directory or not executable; a bare name is on no search path.
std::string WhyNoProgram(const std::string& word, const std::string& cwd, DirLookup& lookup) {
  if (word.find('/') == std::string::npos && word.find('\\') == std::string::npos) {
    return std::strerror(ENOENT);
  }
  struct stat st;
  if (stat(ResolveDosPath(word, cwd, lookup).c_str(), &st) != 0) return std::strerror(errno);
  return std::strerror(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
}

int64_t MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * int64_t{1000} + now.tv_nsec / 1000000;
}

void Pause(int64_t ms) {
  struct timespec pause = {0, static_cast<long>(ms * 1000 * 1000)};
  nanosleep(&pause, nullptr);
}

// A handle that becomes readable when our child `pid` ends, so that its
// end is seen at once rather than at the next tick (a tick is most of a
// small archiver's run); -1 where the system gives none (an older kernel,
// a filter), and the wait ticks as before.
class ExitWatch {
 public:
  // By its system call: this C library's header of it lacks C linkage.
  explicit ExitWatch(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch() {
    if (fd_ >= 0) close(fd_);
  }

  // Returns once the child has ended or `ms` have passed, whichever is
  // first (or a signal came).
  void Wait(int64_t ms) const {
    if (fd_ < 0) {
      Pause(ms);
      return;
    }
    struct pollfd p = {fd_, POLLIN, 0};
    (void)poll(&p, 1, static_cast<int>(ms));
  }

 private:
  int fd_;
};

// After a kill of a group: every member of it gone, the ones left to us
// reaped, for at most `seconds`. A member that ends after its step was
// reported as failed could still finish what the step was about.
void WaitForGroupToEnd(pid_t group, int seconds) {
  const int64_t start = MonotonicMs();
  for (;;) {
    while (waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    // Again each time: a member may have forked since.
    if (kill(-group, SIGKILL) != 0 && errno == ESRCH) return;
    if (MonotonicMs() - start >= seconds * int64_t{1000}) return;
    Pause(10);
  }
}

// Starts a process of ours that leads a new group, starts the program in it,
// waits for it and appends how it ended to `statusFile`, then ends as the
// program did. Between fork and _exit the keeper only makes calls that need
// no lock our other threads could hold.
int SpawnKept(const std::string& program, const posix_spawn_file_actions_t* actions,
              char* const* argv, const std::string& statusFile, pid_t* pid) {
  const char* statusPath = statusFile.c_str();
  pid_t keeper = fork();
  if (keeper < 0) return errno;
  if (keeper == 0) {
    setpgid(0, 0);
    // Our stop signals' handler stays: it only notes them here, while the
    // program, in this group, hears them.
    pid_t child;
    if (posix_spawn(&child, program.c_str(), actions, nullptr, argv, environ) != 0) _exit(127);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char line[16] = "status ";
    size_t n = 7;
    if (code >= 100) line[n++] = static_cast<char>('0' + code / 100);
    if (code >= 10) line[n++] = static_cast<char>('0' + code / 10 % 10);
    line[n++] = static_cast<char>('0' + code % 10);
    line[n++] = '\n';
    int fd = open(statusPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, line, n);
      (void)fsync(fd);
      close(fd);
    }
    _exit(code);
  }
  // From here too, so that the group is there before we may signal it.
  setpgid(keeper, keeper);
  *pid = keeper;
  return 0;
}

// Seconds a killed group's members may take to be gone.
constexpr int kGroupEndSeconds = 10;

}  // namespace

std::string ExecutableDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return "";
  std::string path(buf.data(), static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  // A program directly under the root keeps its slash: "/prog" gives "/", while "/opt/x/prog"
  // gives "/opt/x".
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

bool SpawnRunner::IsOwnProgram(const std::string& word) {
  if (word.empty() || word.find('/') != std::string::npos || word.find('\\') != std::string::npos) {
    return false;
  }
  for (const std::string& dir : firstDirs_) {
    if (!dir.empty() && !FindInDir(dir, word).empty()) return true;
  }
  return false;
}

void SpawnRunner::LeadOwnGroups() {
  ownGroups_ = true;
  (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
}

RunResult SpawnRunner::Run(const Command& command, const std::string& cwd) {
  RunResult result;
  if (command.programWords.empty()) {
    result.whyNotStarted = "no program named";
    errors_.Line("(empty command): cannot start: " + result.whyNotStarted);
    return result;
  }
  const std::string& name = command.programWords.front();
  const char* pathEnv = std::getenv("PATH");
  std::string program =
      FindProgram(name, cwd, firstDirs_, pathEnv ? pathEnv : "/usr/bin:/bin", lookup_);
  if (program.empty()) {
    result.whyNotStarted = WhyNoProgram(name, cwd, lookup_);
    errors_.Line(name + ": cannot start: " + result.whyNotStarted);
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
  if (!command.errorFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, command.errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  }
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownGroups_) {
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // What earlier programs left behind and has ended since.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  pid_t pid;
  int rc = ownGroups_ && !command.statusFile.empty()
               ? SpawnKept(program, &actions, argv.data(), command.statusFile, &pid)
               : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    result.whyNotStarted = std::strerror(rc);
    errors_.Line(name + ": cannot start: " + result.whyNotStarted);
    return result;
  }
  SetStoppableChild(pid, ownGroups_);
  const ExitWatch watch(pid);
  const int64_t start = MonotonicMs();
  int status = 0;
  int waited;
  // Polled, so that the bound is kept; a signal meanwhile does not end the
  // wait: the program ends first.
  for (;;) {
    waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid || (waited < 0 && errno != EINTR)) break;
    if (!result.timedOut && command.timeoutSeconds > 0 &&
        MonotonicMs() - start >= command.timeoutSeconds * int64_t{1000}) {
      kill(ownGroups_ ? -pid : pid, SIGKILL);
      result.timedOut = true;
    }
    watch.Wait(20);
  }
  SetStoppableChild(0);
  if (ownGroups_ && (result.timedOut || StopSignalCaughtTwice())) {
    WaitForGroupToEnd(pid, kGroupEndSeconds);
  }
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
