// A configuration file velkcfg starts from: read back, checked, and its
// conference lines carried over onto the packets' conference tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "builder/state.h"
#include "common/config.h"
#include "platform/disk.h"

namespace velk::builder {

/// Reads a configuration file's bytes. False, with a one-line reason in
/// `problem`, unless every value has one meaning: nine header values with
/// a node packet name and "[FILE]" in both commands, and conference lines
/// each with a node and a host number written as numbers of 16 bits.
bool ReadEditedConfig(std::string_view bytes, EditedConfig* config, std::string* problem);

/// The setup values (all but the host packet name, which names the file),
/// the default taglines and the default private rule: the one most lines
/// have of Y, N and C, or N.
void StartFrom(const EditedConfig& config, BuilderState& state);

/// Marks and pairs the node entry of every line whose node and host
/// conferences are both in the tables, keeping the line's private rule and
/// taglines with it; a second line for one node conference, and lines
/// whose conference is gone, are returned in file order.
std::vector<LeftOutLine> CarryPairs(const EditedConfig& config, NodeConferenceTable& nodes,
                                    const HostConferenceTable& hosts);

/// Reads HOSTPKT.CFG of the state's host packet name from the start
/// directory, when there is one, into state.edited; says what came of it
/// in state.setupNotice. True when the setup values were taken from it.
/// Remembers the name looked up in state.lookedUpHostName.
bool LookUpEditedConfig(platform::Disk& disk, BuilderState& state);

}  // namespace velk::builder
