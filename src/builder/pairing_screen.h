// The explanation screen and the conference pairing screen: which node
// conferences are exchanged, and with which host conference each.
#pragma once

#include "builder/state.h"
#include "builder/toolkit.h"

namespace velk::builder {

/// Tells how the pairing screen works. F10 goes on to it, F1 back to the
/// tagline screen, Esc quits.
Next RunExplanationScreen(Toolkit& toolkit, const BuilderState& state);

/// The pairing table, highlight on the first conference. Spacebar marks and
/// pre-selects the host conference of the same name; PgUp and PgDn choose
/// another, Home and End the first and the last, and typing the start of a
/// host conference's number or name (shown on row 8) selects the first that
/// fits. F10 and Esc go on to the confirm screen, F1 back to the tagline
/// screen. A mark without a host conference never outlives its highlight.
Next RunPairingScreen(Toolkit& toolkit, BuilderState& state);

}  // namespace velk::builder
