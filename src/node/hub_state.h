// What the run directory remembers of the hub between runs: when a packet
// last came and from where, when a REP packet last went and where, since
// when the hub has been busy or out of reach, and when silence was last
// told. From it a run decides whether a "not found" is news, and whether
// a quiet hub or a busy one is worth a warning yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/disk.h"

namespace velk::node {

inline constexpr char kHubStateName[] = "velk-node.state";

struct HubState {
  std::optional<platform::LocalTime> received;  ///< the last packet fetched
  std::string receivedFrom;                     ///< its URL
  std::optional<platform::LocalTime> sent;      ///< the last REP packet the hub took
  std::string sentTo;                           ///< its URL
  /// The first run that fetched without a packet recorded: silence counts
  /// from there when none has come yet.
  std::optional<platform::LocalTime> watching;
  std::optional<platform::LocalTime> silenceTold;  ///< the last warning of silence
  /// The first of the runs in a row whose fetch, or send, found the hub
  /// busy or out of reach.
  std::optional<platform::LocalTime> fetchBusy, sendBusy;
};

/// The state kept; an empty one when there is none. `damaged` is set when
/// the file is there but cannot be read as a state (it is then taken as
/// empty).
HubState LoadHubState(platform::Disk& disk, bool* damaged);

/// Writes the state whole in place of the old; false when it cannot.
bool SaveHubState(platform::Disk& disk, const HubState& state);

/// Whether silence is to be told now: `staleDays` (0: never) have passed
/// since the last packet (or since watching began, when none came), and a
/// day since it was last told. `since` gets the time silence counts from.
bool SilenceDue(const HubState& state, const platform::LocalTime& now, int staleDays,
                platform::LocalTime* since);

/// Whether a busy or unreachable hub is to be heard: the state began
/// `busyHours` or more before `now`.
bool BusyHeard(const platform::LocalTime& busySince, const platform::LocalTime& now, int busyHours);

}  // namespace velk::node
