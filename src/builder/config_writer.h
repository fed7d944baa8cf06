// The two configuration files as byte strings: the main file named after
// the host packet, and the mirrored one named after the node packet.
#pragma once

#include <string>

#include "builder/state.h"

namespace velk::builder {

/// True when the host granted net status to host conference `hostNumber`:
/// the byte at offset hostNumber of the host's net-status bytes when they
/// hold it; else, for a NETFLAGS.DAT at least as long as the host's highest
/// conference number minus one (sized by number), its last byte; else the
/// net status of the host position equal to the number.
bool HostNumberHasNetStatus(const BuilderState& state, int16_t hostNumber);

/// The main file (host packet name + ".CFG"), lines ended by CR LF. A
/// marked entry with a kept line keeps its rule and taglines; every other
/// one gets the default rule.
/// `missingNetStatus` is set when a written pair's host conference has no
/// net status (HostNumberHasNetStatus).
std::string MainConfigText(const BuilderState& state, bool* missingNetStatus);

/// The mirrored file (node packet name + ".CFG") for importing the host's
/// mail through an outbound run.
std::string MirroredConfigText(const BuilderState& state);

/// What a conference line holds from its private rule on: the rule, and
/// the two conference taglines, first side first, when either is set.
struct LineFields {
  std::string rule;
  std::string firstTagline;
  std::string secondTagline;
};

/// A conference line: first number in columns 1 to 6, second in 10 to 13
/// (wider when it needs more), the fields as given from 17 on, the remark
/// from 33 on (further when the fields need more).
std::string ConferenceLine(int16_t first, int16_t second, const LineFields& fields,
                           const std::string& firstName, const std::string& secondName);
/// The same with only a private rule, upper-cased: the builder's default.
std::string ConferenceLine(int16_t first, int16_t second, const std::string& rule,
                           const std::string& firstName, const std::string& secondName);

}  // namespace velk::builder
