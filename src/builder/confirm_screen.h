// The confirm screen, the writing of the configuration files, and the
// offer of the mirrored file when net status is missing.
#pragma once

#include "builder/state.h"
#include "builder/toolkit.h"

namespace velk::builder {

/// Asks whether to write the main file; Enter or F10 write it (and offer
/// the second file when needed), F1 goes back to the pairing screen, Esc
/// quits. Files are written whole or not at all; a failure is shown and
/// nothing else is written. Ends the run after writing.
Next RunConfirmScreen(Toolkit& toolkit, BuilderState& state);

}  // namespace velk::builder
