// The configuration builder's run: its chain of screens from the intro to
// the written configuration files.
#pragma once

#include "platform/platform.h"

namespace velk::builder {

/// Runs the builder on the platform's screen and keyboard, from the disk's
/// current directory. Every way out (Esc, the end) returns 0.
int RunBuilder(platform::Platform& platform);

}  // namespace velk::builder
