// The stop signals' handler. It may only use async-signal-safe calls: it
// notes the signal, passes a first one on to the running child's group,
// and from the second one on kills the child (its group).
#include "platform/stop_signals.h"

#include <signal.h>

#include <cerrno>
#include <initializer_list>

namespace velk::platform {
namespace {

// A signal handler has nowhere else to keep its state.
volatile sig_atomic_t caughtSignal = 0;
volatile sig_atomic_t caughtCount = 0;
volatile sig_atomic_t stoppableChild = 0;
volatile sig_atomic_t stoppableGroup = 0;

// A child leading a group of its own hears each stop signal (out of our
// group it hears none sent to ours) until the second kills the group; any
// other child is killed by the second.
void SignalChild(int sig) {
  if (stoppableChild <= 0) return;
  int target = stoppableGroup ? -stoppableChild : stoppableChild;
  if (caughtCount >= 2) {
    kill(target, SIGKILL);
  } else if (stoppableGroup) {
    kill(target, sig);
  }
}

extern "C" void NoteStopSignal(int sig) {
  int saved = errno;
  if (caughtSignal == 0) caughtSignal = sig;
  if (caughtCount < 2) caughtCount = caughtCount + 1;
  SignalChild(sig);
  errno = saved;
}

}  // namespace

CaughtStopSignals::CaughtStopSignals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // nohup's ignored SIGHUP stays ignored.
    if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction now {};
    now.sa_handler = NoteStopSignal;
    sigemptyset(&now.sa_mask);
    // Restarted calls: the run goes on to its next step, where it stops.
    now.sa_flags = SA_RESTART;
    sigaction(sig, &now, nullptr);
  }
}

int CaughtStopSignals::Caught() const { return caughtSignal; }

const char* StopSignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

void SetStoppableChild(int pid, bool group) {
  stoppableChild = 0;
  stoppableGroup = group ? 1 : 0;
  stoppableChild = pid;
  // What came while the child was being started.
  if (pid > 0 && caughtCount > 0) SignalChild(caughtSignal);
}

bool StopSignalCaughtTwice() { return caughtCount >= 2; }

}  // namespace velk::platform
