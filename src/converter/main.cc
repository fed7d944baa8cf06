// velk: converts a QWK packet into a REP packet for the other side.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "converter/run.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/line_painter.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"

namespace {

// The converter never reads keys.
class NoKeyboard : public velk::platform::Keyboard {
 public:
  std::string WaitKey() override { return std::string(1, '\x1b'); }
  std::optional<std::string> PollKey() override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  velk::platform::RealDisk disk;
  velk::platform::SpawnRunner runner(velk::platform::ExecutableDir());
  velk::platform::TextScreen screen;
  velk::platform::LinePainter painter(screen, stdout, isatty(STDOUT_FILENO) == 1);
  NoKeyboard keyboard;
  velk::platform::SystemClock clock;
  velk::platform::Platform platform{disk, runner, screen, keyboard, painter, clock};
  std::vector<std::string> args(argv + 1, argv + argc);
  int level = velk::converter::RunConverter(platform, args);
  painter.Finish();
  return level & 0xFF;
}
