// The packet inspection: both packets unpacked into the builder's own work
// directory, their CONTROL.DAT conference lists and sysops read, the host's
// net status found, and the error screens when something is missing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builder/state.h"
#include "builder/toolkit.h"
#include "common/qwk_control.h"
#include "platform/command.h"
#include "platform/disk.h"

namespace velk::builder {

/// The work directory, below the directory the builder was started in.
inline constexpr std::string_view kWorkDir = "work";
/// The file that marks a work directory as made by the builder. It lives
/// inside the work directory and is rewritten after each emptying.
inline constexpr std::string_view kWorkMarker = ".velkcfg-work";

/// The node table built from a CONTROL.DAT: unmarked, unpaired.
NodeConferenceTable MakeNodeTable(const common::ControlDat& control);
/// The host table built from a CONTROL.DAT, with no net status yet.
HostConferenceTable MakeHostTable(const common::ControlDat& control);

/// Sets the host table's net status from "NetFlags.DAT" in the current
/// directory (byte k for position k), else from the bytes behind the
/// messages of "Messages.DAT" (byte i, from 1, for position i). Returns the
/// net-status bytes so indexed (byte p for position p, at most 32,768), for
/// the pair check by host number; empty when there are none.
std::string ScanNetStatus(platform::Disk& disk, HostConferenceTable& table);

/// The unpack command for a packet file: the words in front of the first
/// "[", the packet file, and the words of the text behind the six characters
/// from that "[" on; its DOS text is that front, the packet file, the text
/// behind (leading blanks dropped) and " > NUL".
platform::Command BuildUnpackCommand(std::string_view unpackCommand, std::string_view packetFile);

/// Runs the inspection from the start directory and returns there. Goes on
/// to the tagline screen, or after an error screen to the setup screen (F1)
/// or out (Esc). A host packet name that is not the hub's QWK ID is warned
/// of, and F10 or Enter goes on from that warning. Files are deleted only in
/// a work directory the builder made.
Next RunInspection(Toolkit& toolkit, BuilderState& state);

}  // namespace velk::builder
