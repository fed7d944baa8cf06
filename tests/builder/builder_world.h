// The fakes a builder test runs against, wired into one Platform, and
// helpers to read the screen model by row and column from 1.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "builder/state.h"
#include "common/dos_text.h"
#include "platform/platform.h"
#include "platform/text_screen.h"
#include "support/fake_runner.h"
#include "support/fixed_clock.h"
#include "support/memory_disk.h"
#include "support/null_painter.h"
#include "support/screen_text.h"
#include "support/scripted_keyboard.h"

namespace velk::test_support {

/// A conference name as the builder's state holds it: fitted to the name field.
inline std::string FieldName(const std::string& name) {
  return common::FitField(name, builder::kNameWidth);
}

/// Files a fake unpacker extracts: name and contents.
using PacketFiles = std::vector<std::pair<std::string, std::string>>;

struct BuilderWorld {
  MemoryDisk disk{"/bbs"};
  FakeRunner runner;
  platform::TextScreen screen;
  ScriptedKeyboard keyboard;
  NullPainter painter;
  FixedClock clock;
  platform::Platform platform{disk, runner, screen, keyboard, painter, clock};
  /// What unpacking each packet (by native path) puts into the directory.
  std::map<std::string, PacketFiles> packets;

  BuilderWorld() {
    runner.SetAction([this](const platform::Command& command, const std::string& cwd) {
      // The archiver gets the packet as the builder resolved it.
      auto it = packets.find(command.packetArgument);
      if (it == packets.end()) return platform::RunResult{true, 1};
      for (const auto& [name, contents] : it->second) disk.AddFile(cwd + "/" + name, contents);
      return platform::RunResult{true, 0};
    });
  }

  /// Adds a packet file on the disk and what unpacking it gives.
  void AddPacket(const std::string& nativePath, PacketFiles files) {
    disk.AddFile(nativePath, "packet");
    packets[nativePath] = std::move(files);
  }

  /// Types each key string in turn.
  void Keys(std::initializer_list<std::string> keys) {
    for (const std::string& k : keys) keyboard.Type(k);
  }
};

/// `length` characters of a row from a column, rows and columns from 1.
inline std::string Cells(const platform::TextScreen& s, int row, int column, int length) {
  return s.RowBytes(row - 1).substr(static_cast<size_t>(column - 1), static_cast<size_t>(length));
}

/// The attribute of one cell, row and column from 1.
inline int AttrAt(const platform::TextScreen& s, int row, int column) {
  return s.At(row - 1, column - 1).attr;
}

/// A CONTROL.DAT with CR LF lines: sysop on line 4, QWK ID HOST (the host
/// packet name of the tests) on line 5, the conferences from line 12, one
/// number or name per line.
inline std::string ControlDatText(const std::string& sysopLine,
                                  const std::vector<std::pair<int, std::string>>& conferences,
                                  const std::string& eol = "\r\n") {
  std::string t = "Test Board" + eol + "Springfield" + eol + "555-1234" + eol + sysopLine + eol +
                  "00000,HOST" + eol + "03-07-2026,09:05:02" + eol + "A USER" + eol + "" + eol +
                  "0" + eol + "0" + eol + std::to_string(conferences.size() - 1) + eol;
  for (const auto& [number, name] : conferences) t += std::to_string(number) + eol + name + eol;
  return t;
}

}  // namespace velk::test_support
