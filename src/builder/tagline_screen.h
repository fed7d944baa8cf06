// The screen of the default taglines and the private-message rule.
#pragma once

#include "builder/state.h"
#include "builder/toolkit.h"

namespace velk::builder {

/// Edits the two default taglines and the private rule. F10 goes on to the
/// explanation screen, F1 back to the setup screen, Esc quits.
Next RunTaglineScreen(Toolkit& toolkit, BuilderState& state);

}  // namespace velk::builder
