// Everything that touches Linux or the terminal, handed down by reference.
#pragma once

#include "platform/clock.h"
#include "platform/command.h"
#include "platform/disk.h"
#include "platform/error_output.h"
#include "platform/keyboard.h"
#include "platform/painter.h"
#include "platform/stop_signals.h"
#include "platform/text_screen.h"

namespace velk::platform {

struct Platform {
  Disk& disk;
  CommandRunner& runner;
  TextScreen& screen;
  Keyboard& keyboard;
  Painter& painter;
  Clock& clock;
  /// The request to stop, for the converter; null where a program looks
  /// after its signals itself.
  const StopSignals* stop = nullptr;
  /// Standard error; tests give a fake.
  ErrorOutput& errors = ProcessStandardError();
};

}  // namespace velk::platform
