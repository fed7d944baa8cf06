// Shows the screen model to the user: full-screen for the builder, as
// plain lines for the converter.
#pragma once

#include <string_view>

namespace velk::platform {

class Painter {
 public:
  virtual ~Painter() = default;
  /// Brings what the user sees up to date with the model.
  virtual void Present() = 0;
  /// The editor's beep.
  virtual void Beep() = 0;
  /// True when the user reads whole lines (a pipe, a file, cron's mail)
  /// rather than the screen: the console then hands each line to WholeLine.
  virtual bool TakesWholeLines() const { return false; }
  /// One line of code page 437 text as the program wrote it: never wrapped
  /// at 80 columns, cut, or joined to the next.
  virtual void WholeLine(std::string_view /*text*/) {}
};

}  // namespace velk::platform
