// The screen that names the conference lines of the configuration file
// started from that the packets no longer carry.
#pragma once

#include "builder/state.h"
#include "builder/toolkit.h"

namespace velk::builder {

/// Lists state.leftOut (as many as fit, then how many more). F10 or Enter
/// go on to the tagline screen, F1 back to the setup screen, Esc quits.
Next RunLeftOutScreen(Toolkit& toolkit, const BuilderState& state);

}  // namespace velk::builder
