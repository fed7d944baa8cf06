// The configuration builder's run: its chain of screens from the intro to
// the written configuration files.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace velk::builder {

/// Runs the builder on the platform's screen and keyboard, from the disk's
/// current directory. Every way out (Esc, the end) returns 0. A host packet
/// name (upper case, no extension) starts the setup screen with it and with
/// what its configuration file there holds.
int RunBuilder(platform::Platform& platform, std::string_view hostPacketName = {});

}  // namespace velk::builder
