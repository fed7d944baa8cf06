// The request to stop: SIGTERM, SIGINT or SIGHUP, caught so that a run can
// let its archiver finish and end at a point where nothing is lost.
#pragma once

namespace velk::platform {

/// Tells whether the process was asked to stop.
class StopSignals {
 public:
  virtual ~StopSignals() = default;
  /// The first stop signal caught (SIGTERM, SIGINT or SIGHUP), or 0.
  virtual int Caught() const = 0;
};

/// Catches SIGTERM, SIGINT and SIGHUP for the rest of the process's life
/// (one instance per process, made by main). A first signal is noted, and
/// passed on when the program SpawnRunner is waiting for leads a process
/// group of its own; a second one kills the program (its whole group),
/// which then returns as killed by a signal.
class CaughtStopSignals : public StopSignals {
 public:
  CaughtStopSignals();
  int Caught() const override;
};

/// "SIGTERM", "SIGINT", "SIGHUP", or "a signal" for another number.
const char* StopSignalName(int sig);

/// For SpawnRunner: the program being waited for (0 when none), which a
/// second stop signal kills; `group`: it leads a process group of its own,
/// to which a first stop signal is passed on and which a second kills.
void SetStoppableChild(int pid, bool group = false);

/// True once a second stop signal came.
bool StopSignalCaughtTwice();

}  // namespace velk::platform
