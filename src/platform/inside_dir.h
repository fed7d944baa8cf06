// Work done inside a directory, left again on every path out of it.
#pragma once

#include <string_view>

#include "platform/disk.h"

namespace velk::platform {

/// Enters a directory for as long as it lives (or until Leave), so that
/// an early return or a failed step cannot leave later work, and the
/// started programs, in the wrong directory.
class InsideDir {
 public:
  /// Enters `dosName`, a name inside the current directory.
  InsideDir(Disk& disk, std::string_view dosName) : disk_(disk), inside_(disk.ChangeDir(dosName)) {}
  /// For a name inside the start directory that was just entered.
  static InsideDir AlreadyEntered(Disk& disk) { return InsideDir(disk); }
  ~InsideDir() { Leave(); }
  InsideDir(const InsideDir&) = delete;
  InsideDir& operator=(const InsideDir&) = delete;

  /// False when the directory could not be entered: nothing changed.
  bool entered() const { return inside_; }

  /// Back where it was entered from; nothing once out or never in.
  void Leave() {
    if (!inside_) return;
    inside_ = false;
    // A disk keeps its current directory as a path, not by following
    // links: the parent of a name just entered is where we were.
    (void)disk_.ChangeDir("..");
  }

 private:
  explicit InsideDir(Disk& disk) : disk_(disk), inside_(true) {}

  Disk& disk_;
  bool inside_;
};

}  // namespace velk::platform
