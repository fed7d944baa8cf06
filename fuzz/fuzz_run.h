// A whole converter run of a fuzz target on its MemoryDisk and FakeRunner,
// the rest of the platform the tests' fakes; its errorlevel must be one a
// run can end with.
#pragma once

#include <string>
#include <vector>

#include "converter/run.h"
#include "fuzz_check.h"
#include "support/fake_runner.h"
#include "support/fixed_clock.h"
#include "support/memory_disk.h"
#include "support/null_painter.h"
#include "support/scripted_keyboard.h"

// The configuration file HOSTPKT.CFG of the runs: conference lines of
// every rule, a host conference without a line, the highest conference.
inline constexpr char kFuzzConfig[] =
    "nodepkt\r\nnode sysop\r\nhost sysop\r\nc:\\node\r\nc:\\host\r\nNode tagline\r\n ;\r\n"
    "PKZIP [FILE]\r\nPKUNZIP [FILE]\r\n"
    "1,1,Y\r\n2,0,N,,Host conference tagline\r\n3,-1,C\r\n-1,3,C\r\n4,8191,Y\r\n";

inline int RunConverterOn(velk::test_support::MemoryDisk& disk,
                          velk::test_support::FakeRunner& runner,
                          const std::vector<std::string>& args) {
  velk::platform::TextScreen screen;
  velk::test_support::ScriptedKeyboard keyboard;  // no keys: the converter reads none
  velk::test_support::NullPainter painter;
  velk::test_support::FixedClock clock;
  velk::platform::Platform platform{disk, runner, screen, keyboard, painter, clock};
  int level = velk::converter::RunConverter(platform, args);
  Check(level == 0 || level == 1 || level == 2, "errorlevel");
  return level;
}
