// velk-node [-v] SETTINGS: a node's whole exchange with its host in one run;
// velk-node --check SETTINGS: the setup looked over first.
#include <cstdio>
#include <cstring>
#include <optional>

#include "node/check.h"
#include "node/exchange.h"
#include "node/run.h"
#include "platform/program_info.h"

namespace {

// Serves both as the answer to --help and as the complaint about a wrong command line. The exit
// numbers repeat the kExit constants of exchange.h as plain text, and the defaults are written out
// by hand, so a change to either must be carried over here or the help will tell the user
// something else than the program does.
constexpr char kUsage[] =
    "Usage: velk-node [-v] SETTINGS\n"
    "       velk-node --check SETTINGS\n"
    "       velk-node --help | --version\n"
    "\n"
    "Runs a QWK network node's whole exchange with its host: fetch the host\n"
    "packet, convert it inbound (velk HOST I), import the node REP packet, export\n"
    "the node QWK packet, convert it outbound (velk HOST O), send the host REP\n"
    "packet. A packet is removed only when its step succeeded; otherwise it stays\n"
    "for the next run. Standard error hears only of warnings and failures; -v\n"
    "writes a line for every step there.\n"
    "\n"
    "--check looks the setup over and moves nothing: SETTINGS and HOST.CFG as a\n"
    "run reads them, DIRECTORY and both packet directories writable by this\n"
    "user, NETRC, the URLs, the IMPORT, EXPORT and velk programs, then a login\n"
    "to the host and whether a packet waits (nothing fetched). One line per\n"
    "check on standard output; exit status 0 all passed, 78 a configuration\n"
    "fault, 69 the host cannot be reached, refuses the login or is busy.\n"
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
    "  TLS_LEGACY_KEY  yes: take the hub's own certificate (CAFILE or PINNEDKEY)\n"
    "               even with a key too weak for OpenSSL's default level\n"
    "  LOG          a file every step's line is appended to, with a summary\n"
    "  COMMAND_TIMEOUT  seconds IMPORT or EXPORT may run before it is killed\n"
    "               (default 3600)\n"
    "  VELK_TIMEOUT seconds a velk run may take before it is killed (default\n"
    "               10800)\n"
    "  KNOWNHOSTS   the known-hosts file sftp hosts are checked against (default\n"
    "               ~/.ssh/known_hosts; sftp is refused without one)\n"
    "  MAXSIZE      bytes a fetched packet may have (default 1073741824)\n"
    "  SEND_WAIT    seconds between two uploads over ftp, ftps or sftp, whose\n"
    "               hub may hide a REP it has not taken yet (default 600)\n"
    "  STALE_DAYS   days without an inbound packet before a warning, once a day\n"
    "               (default 7; 0: never)\n"
    "  BUSY_HOURS   hours a busy or unreachable hub stays in LOG alone before\n"
    "               it reaches standard error (default 6; 0: at once)\n"
    "\n"
    "Exit status:\n"
    "  0   every configured step succeeded, had nothing to do or must wait\n"
    "  1   a failure of the board, velk, the data or a transfer (named on\n"
    "      standard error)\n"
    "  75  try again later: the hub busy or unreachable, or another velk-node\n"
    "      works in DIRECTORY\n"
    "  78  a configuration fault: the command line, SETTINGS, HOST.CFG, the\n"
    "      login or a FETCH URL that never gave a packet\n";

}  // namespace

// Sorts the command line into four outcomes: help or version, a check, a run, or the usage text
// with a failure status. The work itself is left to CheckNode and RunNode, whose results become
// the exit status unchanged.
int main(int argc, char** argv) {
  using namespace velk;
  // Must come before the argument tests below, since "velk-node --help" would otherwise fall to
  // the rule against a last argument starting with a dash. An empty result means neither was asked
  // for, and the program goes on.
  if (std::optional<int> status = platform::AnswerHelpOrVersion(argc, argv, "velk-node", kUsage)) {
    return *status;
  }
  // The count is tested before argv[1] is read. A bare "--check" has only two arguments, so it
  // passes by here and ends at the usage text.
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return node::CheckNode(argv[2]);
  // The option counts only in first place and with one argument after it; "velk-node SETTINGS -v"
  // leaves this false and is refused below.
  bool verbose = argc == 3 && std::strcmp(argv[1], "-v") == 0;
  // Two arguments are wanted, or three with -v. "velk-node a b" fails on the count, and a lone
  // "-v" passes the count but fails on its dash. The count also guards the index: with no argument
  // at all the second test is not reached. A settings file whose name starts with a dash has to be
  // given with a path, as "./-name".
  if (argc != 2 + (verbose ? 1 : 0) || argv[argc - 1][0] == '-') {
    // On standard error, because the text was not asked for here.
    std::fputs(kUsage, stderr);
    // A wrong command line counts as a configuration fault, 78, so a caller can tell it from 75,
    // where trying again later makes sense.
    return node::kExitConfig;
  }
  // SETTINGS is the last argument in both forms, with or without -v.
  return node::RunNode(argv[argc - 1], verbose);
}
