// velk: converts a QWK packet into a REP packet for the other side.

#include <cstdio>
#include <string>
#include <vector>

#include "converter/run.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line_painter.h"
#include "platform/program_info.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"
#include "platform/stop_signals.h"

namespace {

// The raw string keeps its line ends and columns as laid out here, and the text starts right
// behind the opening parenthesis so that no blank line comes first. A closing parenthesis directly
// followed by a double quote would end it.
constexpr std::string_view kHelp = R"(Usage: velk HOSTPKT I|O [/G] [/NT] [/NH]
       velk --help | --version

Converts one QWK packet into a REP packet for the other side, as the
configuration file HOSTPKT.CFG in the current directory says (velkcfg
writes it).

  HOSTPKT    the host packet's name, without extension; it names the
             configuration file HOSTPKT.CFG
  I          inbound: the host's packet HOSTPKT.QWK, from the host path,
             into a REP packet for the node's own board, in the node path
  O          outbound: the node's QWK packet, from the node path, into
             HOSTPKT.REP for the host, in the host path
  /G         inbound, put "@" in front of the From and To names; outbound,
             take a leading "@" away
  /NT        leave each message text as it came: no tear line, no tagline
  /NH        leave HEADERS.DAT (long subjects and names, message IDs)
             out of the REP packet
  --help     show this text and exit
  --version  show the version and exit

Letter case does not matter; the switches may stand anywhere. velk works in
the subdirectories VELKQWK and VELKREP, appends to VELK.LOG and keeps
VELKSEEN.DAT, the record of the packets already in each REP packet, all in
the current directory. Outbound it first sends the control messages queued
in HOSTPKT.CTL there (see velk.cfg(5)), with or without a node packet.

Errorlevels (exit status):
  0  the REP packet holds the packet's messages (packed by this run, or
     there already): the packet may be deleted
  1  command line, configuration file or packet missing or wrong, a damaged
     packet, or a pack that failed: keep the packet for a later run
  2  an inbound packet without net status from the host
)";

// The converter never reads keys.
class NoKeyboard : public velk::platform::Keyboard {
 public:
  // Escape comes back at once, so a caller that did wait for a key would get an answer instead of
  // blocking the run.
  std::string WaitKey() override { return std::string(1, '\x1b'); }
  std::optional<std::string> PollKey() override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: these write no log and touch no file.
  // The converter's own version is what its banner, log and closing lines
  // carry, so a sysop can match them with the release.
  const std::string note = "(converter VELK " + std::string(velk::converter::kBannerVersion) +
                           ", as its banner, VELK.LOG and the closing lines show)";
  // A value here ends the run with that exit status, and 0 counts as one, since the test is on the
  // optional and not on the number. An empty optional lets the conversion go ahead.
  if (std::optional<int> status =
          velk::platform::AnswerHelpOrVersion(argc, argv, "velk", kHelp, note)) {
    return *status;
  }
  // The order of these locals matters: runner is given the address of disk.Lookup() and errors,
  // and painter is given screen, so each is built after what it is handed. Destruction runs
  // backwards and takes the borrowers down first.
  velk::platform::RealDisk disk;
  velk::platform::StandardError errors;
  velk::platform::SpawnRunner runner(velk::platform::ArchiverDirs(), &disk.Lookup(), errors);
  velk::platform::TextScreen screen;
  velk::platform::LinePainter painter(screen, stdout, velk::platform::IsTerminal(stdout));
  NoKeyboard keyboard;
  velk::platform::SystemClock clock;
  // A signal lets a running archiver finish; the run then stops cleanly.
  velk::platform::CaughtStopSignals stop;
  velk::platform::Platform platform{disk, runner, screen, keyboard, painter, clock, &stop, errors};
  // The program name is left out: for "velk HOSTPKT I /G" argc is 4 and args holds three strings.
  std::vector<std::string> args(argv + 1, argv + argc);
  int level = velk::converter::RunConverter(platform, args);
  painter.Finish();
  // Only the low eight bits go out as the exit status: 2 stays 2, 256 would become 0 and -1 would
  // become 255.
  return level & 0xFF;
}
