// The intro screen and the setup screen: the archiver commands and the
// node's and host's packet names and directories.
#pragma once

#include "builder/state.h"
#include "builder/toolkit.h"

namespace velk::builder {

/// The first screen: what must be in place. Esc quits; any other key sets
/// the default commands and private rule and goes on to the setup screen.
Next RunIntroScreen(Toolkit& toolkit, BuilderState& state);

/// The six setup fields, from field 1. F10 goes on to the packet inspection
/// (after restoring the start-up cursor), Esc quits.
Next RunSetupScreen(Toolkit& toolkit, BuilderState& state);

}  // namespace velk::builder
