// The chain of screens.
#include "builder/builder.h"

#include "builder/confirm_screen.h"
#include "builder/edited_config.h"
#include "builder/inspection.h"
#include "builder/left_out_screen.h"
#include "builder/pairing_screen.h"
#include "builder/setup_screen.h"
#include "builder/state.h"
#include "builder/tagline_screen.h"
#include "builder/toolkit.h"

namespace velk::builder {

// Each screen returns the `Next` to run, and the loop dispatches on it until one returns kQuit.
// What one screen leaves for another travels in `state`, which lives for the whole run.
int RunBuilder(platform::Platform& platform, std::string_view hostPacketName) {
  Toolkit toolkit(platform);
  BuilderState state;
  toolkit.StartUp();
  Next next = RunIntroScreen(toolkit, state);
  // Done once, ahead of the loop, so coming back to the setup screen later does not put the given
  // name over what `state` holds by then.
  if (next == Next::kSetup && !hostPacketName.empty()) {
    state.setup.hostPacketName = std::string(hostPacketName);
    (void)LookUpEditedConfig(platform.disk, state);  // the setup screen tells what came of it
  }
  while (next != Next::kQuit) {
    switch (next) {
      case Next::kSetup:
        next = RunSetupScreen(toolkit, state);
        break;
      case Next::kInspection:
        next = RunInspection(toolkit, state);
        break;
      case Next::kLeftOut:
        next = RunLeftOutScreen(toolkit, state);
        break;
      case Next::kTagline:
        next = RunTaglineScreen(toolkit, state);
        break;
      case Next::kExplanation:
        next = RunExplanationScreen(toolkit, state);
        break;
      case Next::kPairing:
        next = RunPairingScreen(toolkit, state);
        break;
      case Next::kConfirm:
        next = RunConfirmScreen(toolkit, state);
        break;
      // Not reached, as the loop ends on kQuit first. With no default, a value lacking a case
      // would leave `next` unchanged and loop forever.
      case Next::kQuit:
        break;
    }
  }
  return 0;
}

}  // namespace velk::builder
