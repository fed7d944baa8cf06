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
    "Usage: velk-node SETTINGS\n"
    "       velk-node --help | --version\n"
    "\n"
    "Runs a QWK network node's whole exchange with its host, each step one line\n"
    "on standard error: fetch the host packet, convert it inbound (velk HOST I),\n"
    "import the node REP packet, export the node QWK packet, convert it outbound\n"
    "(velk HOST O), send the host REP packet. A packet is removed only when its\n"
    "step succeeded; otherwise it stays for the next run.\n"
    "\n"
    "SETTINGS holds lines KEY = value; lines starting with # and blank lines are\n"
    "ignored; values are taken literally (no shell, quotes or variables).\n"
    "  HOST       the host packet name, as in velk HOST I (required)\n"
    "  DIRECTORY  where velk runs, holding HOST.CFG and VELK.LOG; relative to the\n"
    "             directory of SETTINGS, which is the default\n"
    "  FETCH      URL of the host's QWK packet (ftp, ftps, sftp, http, https, file);\n"
    "             one ending in / gets HOST.QWK\n"
    "  SEND       URL the host REP packet goes to; one ending in / gets its name\n"
    "  IMPORT     the board's command taking in the node REP packet; [FILE] stands\n"
    "             for its path\n"
    "  EXPORT     the board's command writing the node QWK packet; [FILE] stands\n"
    "             for the path velk reads it from\n"
    "  NETRC      a netrc file (mode 600) with the host login; relative to the\n"
    "             directory of SETTINGS. URLs never hold a password.\n"
    "  TIMEOUT    seconds each transfer may take (default 900)\n"
    "\n"
    "Exit status:\n"
    "  0   every configured step succeeded or had nothing to do\n"
    "  1   a step failed (named on standard error), or the command line, SETTINGS\n"
    "      or HOST.CFG is wrong (then nothing is touched)\n"
    "  75  another velk-node holds SETTINGS; nothing done, try again later\n";

void Report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

int Refuse(velk::platform::Clock& clock, std::string_view step, const std::string& text,
           int status) {
  Report(velk::node::ReportLine(clock.Now(), step, text));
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
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return node::kExitFailed;
  }
  platform::SystemClock clock;
  const std::string path = argv[1];
  // The lock is the open file's: it ends with this process, however it ends,
  // and started commands do not inherit it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Refuse(clock, "start", "cannot open " + path + ": " + std::strerror(errno),
                  node::kExitFailed);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return Refuse(clock, "lock", "another velk-node is running on " + path + "; nothing done",
                    node::kExitBusy);
    }
    return Refuse(clock, "lock", "cannot lock " + path + ": " + std::strerror(errno),
                  node::kExitFailed);
  }
  std::string text;
  if (!ReadAll(fd, &text)) {
    return Refuse(clock, "start", "cannot read " + path + ": " + std::strerror(errno),
                  node::kExitFailed);
  }
  std::string error;
  std::optional<node::NodeSettings> settings =
      node::ParseNodeSettings(text, node::NativeDirectoryOf(path), &error);
  if (!settings || !node::CheckSettingsFiles(*settings, &error)) {
    return Refuse(clock, "settings", path + ": " + error + "; nothing done", node::kExitFailed);
  }
  const std::string exeDir = platform::ExecutableDir();
  const char* pathVar = std::getenv("PATH");
  std::string velkProgram = platform::FindProgram("velk", settings->directory, exeDir,
                                                  pathVar ? pathVar : "/usr/bin:/bin");
  if (velkProgram.empty()) {
    return Refuse(clock, "start", "velk is neither beside velk-node nor on PATH; nothing done",
                  node::kExitFailed);
  }
  platform::RealDisk disk(settings->directory);
  platform::SpawnRunner runner(exeDir);
  node::CurlTransport transport(settings->netrc, settings->timeoutSeconds);
  node::ExchangeParts parts{disk, runner, transport, clock, Report, velkProgram};
  return node::RunExchange(parts, *settings);
}
