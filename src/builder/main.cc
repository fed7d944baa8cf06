// velkcfg: builds the converter's configuration files, full-screen.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "builder/builder.h"
#include "common/dos_text.h"
#include "platform/clock.h"
#include "platform/curses_keyboard.h"
#include "platform/curses_painter.h"
#include "platform/curses_terminal.h"
#include "platform/program_info.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"
#include "platform/suspending_runner.h"
#include "platform/text_screen.h"

namespace {

// A raw literal: the line breaks and indents in it are part of the text handed to
// AnswerHelpOrVersion.
constexpr std::string_view kHelp = R"(Usage: velkcfg [HOSTPKT]
       velkcfg --help | --version

Builds the converter's configuration file full-screen, in a terminal of at
least 80 x 25. Run it in the directory where velk will run. It asks for the
archiver commands and the node's and the host's packet names and paths,
unpacks both packets into the subdirectory "work" (which it makes and marks
itself), reads their conference lists, and lets you choose the taglines, the
private-message rule and the conference pairs. It writes HOSTPKT.CFG (named
after the host packet) and, when some chosen host conferences lack net
status, offers the mirrored NODEPKT.CFG. A configuration file it writes over
is first kept as HOSTPKT.BAK or NODEPKT.BAK.

HOSTPKT.CFG, when it is there and reads cleanly, is the start: its values,
default taglines and conference pairs fill the screens, and each pair's
private rule and conference taglines are written again as they are. It is
read once its name is known: given as HOSTPKT, or typed as the host packet
name.

Keys: F10 (or Enter where offered) goes on, F1 goes back one screen. Esc
ends the program without writing, except on the pairing screen, where it
goes on to the confirmation as F10 does.

  --help     show this text and exit
  --version  show the version and exit

Exit status: 0, or 1 when the terminal cannot be used or HOSTPKT is wrong.
)";

// The host packet name as the setup screen stores it: upper case, no
// extension. It names a file of the start directory, so it holds no
// directory, and it fits the setup field.
std::optional<std::string> HostPacketArgument(std::string_view arg) {
  // The name ends at the first dot: "host.cfg" becomes "HOST", and a name without a dot is taken
  // whole because find then returns npos.
  std::string name = velk::common::DosUpper(arg.substr(0, arg.find('.')));
  // These tests see the name after the cut, so ".cfg" is refused as empty. A leading dash is
  // refused so that a mistyped option such as "-x" is not taken for a packet name.
  if (name.empty() || name.size() > 8 || name.front() == '-' ||
      name.find_first_of("/\\:") != std::string::npos) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before the terminal is opened, so the help can be read where the full-screen mode
  // cannot start.
  if (std::optional<int> status =
          velk::platform::AnswerHelpOrVersion(argc, argv, "velkcfg", kHelp)) {
    return *status;
  }
  std::string hostPacketName;
  // argc counts the program's own name, so 2 means one argument. Wrong arguments are reported
  // while stderr still writes to an ordinary screen.
  if (argc > 2) {
    std::fprintf(stderr, "velkcfg: one host packet name at most; see velkcfg --help\n");
    return 1;
  }
  if (argc == 2) {
    std::optional<std::string> name = HostPacketArgument(argv[1]);
    if (!name) {
      std::fprintf(stderr, "velkcfg: %s: not a host packet name (1 to 8 characters, no path)\n",
                   argv[1]);
      return 1;
    }
    hostPacketName = *name;
  }
  std::string err;
  // The terminal is declared outside the block below, so it outlives the runner that refers to it
  // and closes only after all the services are gone.
  std::unique_ptr<velk::platform::CursesTerminal> terminal =
      velk::platform::CursesTerminal::Open(&err);
  if (!terminal) {
    std::fprintf(stderr, "velkcfg: %s\n", err.c_str());
    return 1;
  }
  int status = 0;
  {
    // The order matters, as later objects are built on earlier ones: spawn takes the disk's
    // lookup, runner wraps spawn and the terminal, painter draws from screen, and keyboard uses
    // painter. They are destroyed in reverse, each before what it was built on.
    velk::platform::RealDisk disk;
    velk::platform::SpawnRunner spawn(velk::platform::ArchiverDirs(), &disk.Lookup());
    velk::platform::SuspendingRunner runner(spawn, *terminal);
    velk::platform::TextScreen screen;
    velk::platform::CursesPainter painter(screen);
    velk::platform::CursesKeyboard keyboard(painter);
    velk::platform::SystemClock clock;
    velk::platform::Platform platform{disk, runner, screen, keyboard, painter, clock};
    // An empty name means that none was given. The status is kept in a variable outside the block,
    // so it survives the services' teardown.
    status = velk::builder::RunBuilder(platform, hostPacketName);
  }
  return status;
}
