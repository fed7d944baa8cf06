// velkcfg: builds the converter's configuration files, full-screen.
#include <cstdio>
#include <memory>
#include <string>

#include "builder/builder.h"
#include "platform/clock.h"
#include "platform/curses_terminal.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"
#include "platform/text_screen.h"

int main() {
  std::string err;
  std::unique_ptr<velk::platform::CursesTerminal> terminal =
      velk::platform::CursesTerminal::Open(&err);
  if (!terminal) {
    std::fprintf(stderr, "velkcfg: %s\n", err.c_str());
    return 1;
  }
  int status = 0;
  {
    velk::platform::RealDisk disk;
    velk::platform::SpawnRunner spawn(velk::platform::ExecutableDir());
    velk::platform::SuspendingRunner runner(spawn, *terminal);
    velk::platform::TextScreen screen;
    velk::platform::CursesPainter painter(screen);
    velk::platform::CursesKeyboard keyboard(painter);
    velk::platform::SystemClock clock;
    velk::platform::Platform platform{disk, runner, screen, keyboard, painter, clock};
    status = velk::builder::RunBuilder(platform);
  }
  return status;
}
