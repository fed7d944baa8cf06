// velk-node SETTINGS: a node's whole exchange with its host in one run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "node/curl_transport.h"
#include "node/exchange.h"
#include "node/settings.h"
#include "platform/clock.h"
#include "platform/program_info.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"

namespace {

constexpr char kUsage[] =
    "Usage: velk-node [-v] SETTINGS\n"
    "       velk-node --help | --version\n"
    "\n"
    "Runs a QWK network node's whole exchange with its host: fetch the host\n"
    "packet, convert it inbound (velk HOST I), import the node REP packet, export\n"
    "the node QWK packet, convert it outbound (velk HOST O), send the host REP\n"
    "packet. A packet is removed only when its step succeeded; otherwise it stays\n"
    "for the next run. Standard error hears only of warnings and failures; -v\n"
    "writes a line for every step there.\n"
    "\n"
    "SETTINGS holds lines KEY = value; lines starting with # and blank lines are\n"
    "ignored; values are taken literally (no shell, quotes or variables). Paths\n"
    "are taken from the directory of SETTINGS when relative.\n"
    "  HOST         the host packet name, as in velk HOST I (required)\n"
    "  DIRECTORY    where velk runs, holding HOST.CFG and VELK.LOG (default: the\n"
    "               directory of SETTINGS)\n"
    "  FETCH        URL of the host's QWK packet (ftp, ftps, sftp, http, https,\n"
    "               file); one ending in / gets HOST.QWK\n"
    "  SEND         URL the host REP packet goes to; one ending in / gets its name\n"
    "  IMPORT       the board's command taking in the node REP packet; [FILE]\n"
    "               stands for its path\n"
    "  EXPORT       the board's command writing the node QWK packet; [FILE] stands\n"
    "               for the path velk reads it from\n"
    "  NETRC        a netrc file (mode 600) with the host login. URLs never hold a\n"
    "               password.\n"
    "  TIMEOUT      seconds each transfer, and each wait for the server's reply,\n"
    "               may take (default 900)\n"
    "  SEND_METHOD  POST (default: the raw packet as the body) or PUT, over http\n"
    "  CONFIRM      yes (default) or no: confirm an http download with\n"
    "               POST FETCH?received=LENGTH\n"
    "  TLS          required: ftp URLs use explicit TLS (AUTH TLS) or fail\n"
    "  CAFILE       PEM file of the certificates to trust instead of the system's\n"
    "  PINNEDKEY    sha256//BASE64: the host's public key must have that hash\n"
    "  LOG          a file every step's line is appended to, with a summary\n"
    "\n"
    "Exit status:\n"
    "  0   every configured step succeeded, had nothing to do or must wait\n"
    "  1   a step failed (named on standard error), or the command line, SETTINGS\n"
    "      or HOST.CFG is wrong (then nothing is touched)\n"
    "  75  another velk-node holds SETTINGS; nothing done, try again later\n";

// Where report lines go: standard error for warnings and failures (every
// line with -v), the LOG file for every line.
class Reporter {
 public:
  explicit Reporter(bool verbose) : verbose_(verbose) {}
  ~Reporter() {
    if (log_ >= 0) close(log_);
  }
  /// Opens the LOG file for appending, never through a link.
  bool OpenLog(const std::string& path, std::string* error) {
    log_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (log_ < 0) *error = "cannot open LOG " + path + ": " + std::strerror(errno);
    return log_ >= 0;
  }
  void operator()(velk::node::Level level, const std::string& line) {
    if (verbose_ || level != velk::node::Level::kStep) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
    if (log_ >= 0) {
      std::string text = line + "\n";
      // A log that cannot take a line must not stop the exchange.
      (void)!write(log_, text.data(), text.size());
    }
  }

 private:
  bool verbose_;
  int log_ = -1;
};

int Refuse(Reporter& report, velk::platform::Clock& clock, std::string_view step,
           const std::string& text, int status) {
  report(velk::node::Level::kFailure, velk::node::ReportLine(clock.Now(), step, text));
  return status;
}

bool ReadAll(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velk;
  if (std::optional<int> status = platform::AnswerHelpOrVersion(argc, argv, "velk-node", kUsage)) {
    return *status;
  }
  bool verbose = argc == 3 && std::strcmp(argv[1], "-v") == 0;
  if (argc != 2 + (verbose ? 1 : 0) || argv[argc - 1][0] == '-') {
    std::fputs(kUsage, stderr);
    return node::kExitFailed;
  }
  platform::SystemClock clock;
  Reporter report(verbose);
  const std::string path = argv[argc - 1];
  // The lock is the open file's: it ends with this process, however it ends,
  // and started commands do not inherit it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Refuse(report, clock, "start", "cannot open " + path + ": " + std::strerror(errno),
                  node::kExitFailed);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Refuse(report, clock, "lock",
                    "another velk-node is running on " + path + "; nothing done",
                    node::kExitBusy);
    }
    return Refuse(report, clock, "lock", "cannot lock " + path + ": " + std::strerror(errno),
                  node::kExitFailed);
  }
  std::string text;
  if (!ReadAll(fd, &text)) {
    return Refuse(report, clock, "start", "cannot read " + path + ": " + std::strerror(errno),
                  node::kExitFailed);
  }
  std::string error;
  std::optional<node::NodeSettings> settings =
      node::ParseNodeSettings(text, node::NativeDirectoryOf(path), &error);
  if (!settings || !node::CheckSettingsFiles(*settings, &error) ||
      (!settings->logFile.empty() && !report.OpenLog(settings->logFile, &error))) {
    return Refuse(report, clock, "settings", path + ": " + error + "; nothing done",
                  node::kExitFailed);
  }
  const std::string exeDir = platform::ExecutableDir();
  const char* pathVar = std::getenv("PATH");
  std::string velkProgram = platform::FindProgram("velk", settings->directory, exeDir,
                                                  pathVar ? pathVar : "/usr/bin:/bin");
  if (velkProgram.empty()) {
    return Refuse(report, clock, "start",
                  "velk is neither beside velk-node nor on PATH; nothing done", node::kExitFailed);
  }
  platform::RealDisk disk(settings->directory);
  platform::SpawnRunner runner(exeDir);
  node::CurlTransport transport(*settings);
  node::ExchangeParts parts{disk,  runner, transport, clock,
                            [&report](node::Level level, const std::string& line) {
                              report(level, line);
                            },
                            velkProgram};
  return node::RunExchange(parts, *settings);
}
