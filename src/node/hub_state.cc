// The hub's state as lines "NAME TIME [URL]" under a header line.
#include "node/hub_state.h"

#include <array>
#include <string_view>
#include <utility>

#include "common/config.h"
#include "node/send_wait.h"

namespace velk::node {
namespace {

// The first line must equal this exactly. A changed header makes each state file already on disk
// count as damaged.
constexpr std::string_view kHeader = "velk-node state 1";
constexpr int64_t kDay = 24 * 3600;

// Ties a name in the file to the members that hold its values, so that reading and writing go by
// one table. A null `url` means the line ends after the time.
struct Field {
  std::string_view name;
  std::optional<platform::LocalTime> HubState::*time;
  std::string HubState::*url;
};
constexpr std::array<Field, 6> kFields = {{
    {"received", &HubState::received, &HubState::receivedFrom},
    {"sent", &HubState::sent, &HubState::sentTo},
    {"watching", &HubState::watching, nullptr},
    {"silence-told", &HubState::silenceTold, nullptr},
    {"fetch-busy", &HubState::fetchBusy, nullptr},
    {"send-busy", &HubState::sendBusy, nullptr},
}};

// One line into the state; false when it is none of ours.
bool ReadStateLine(std::string_view line, HubState* state) {
  for (const Field& f : kFields) {
    // The blank must follow the name directly, so "sentinel" is not taken for "sent". The length
    // is compared first, which keeps the index inside the line.
    if (!line.starts_with(f.name) || line.size() <= f.name.size() || line[f.name.size()] != ' ') {
      continue;
    }
    std::string_view rest = line.substr(f.name.size() + 1);
    size_t used = 0;
    std::optional<platform::LocalTime> t = ParseTimeText(rest, &used);
    // A time without its UTC offset is refused, and through LoadHubState the whole file with it.
    if (!t || t->utcOffsetMinutes == kNoOffset) return false;
    rest.remove_prefix(used);
    if (f.url != nullptr) {
      // A blank and at least one more character must follow the time, so an empty URL fails.
      if (!rest.starts_with(' ') || rest.size() < 2) return false;
      state->*f.url = std::string(rest.substr(1));
    } else if (!rest.empty()) {
      return false;
    }
    // Set last, once the whole line has passed. When a name comes twice, the later line wins.
    state->*f.time = t;
    return true;
  }
  return false;
}

}  // namespace

HubState LoadHubState(platform::Disk& disk, bool* damaged) {
  *damaged = false;
  HubState state;
  if (!disk.FileExists(kHubStateName, platform::Links::kRefuse)) {
    *damaged = disk.FileExists(kHubStateName);  // a link in its place
    return state;
  }
  std::string text;
  // Far beyond what the few lines take: anything longer is not ours.
  if (!common::ReadWholeFile(disk, kHubStateName, &text) || text.size() > 64 * 1024 ||
      !text.starts_with(std::string(kHeader) + "\n") || !text.ends_with('\n')) {
    *damaged = true;
    return state;
  }
  size_t pos = kHeader.size() + 1;
  while (pos < text.size()) {
    // Cannot miss: the text was found to end with a line end. An empty line matches no name and
    // counts as damage.
    size_t end = text.find('\n', pos);
    if (!ReadStateLine(std::string_view(text).substr(pos, end - pos), &state)) {
      *damaged = true;
      // A fresh state, since the lines before the bad one have already filled `state`.
      return HubState{};
    }
    pos = end + 1;
  }
  return state;
}

// Writes only the fields whose time is set, in table order. With `received` or `sent` set, its URL
// must not be empty, or the next load refuses the file.
bool SaveHubState(platform::Disk& disk, const HubState& state) {
  std::string text = std::string(kHeader) + "\n";
  for (const Field& f : kFields) {
    const std::optional<platform::LocalTime>& t = state.*f.time;
    if (!t) continue;
    text += std::string(f.name) + " " + TimeText(*t);
    if (f.url != nullptr) text += " " + state.*f.url;
    text += "\n";
  }
  return disk.ReplaceFile(kHubStateName, text);
}

bool SilenceDue(const HubState& state, const platform::LocalTime& now, int staleDays,
                platform::LocalTime* since) {
  if (staleDays <= 0) return false;
  // A recorded packet outranks `watching`, however old it is.
  const std::optional<platform::LocalTime>& from = state.received ? state.received : state.watching;
  if (!from) return false;
  *since = *from;
  // A time from the future (the clock put back) tells nothing.
  const int64_t silent = SecondsBetween(*from, now);
  // With `staleDays` 7, silence is due from 604800 seconds on; one second less is not enough.
  if (silent < 0 || silent < staleDays * kDay) return false;
  if (!state.silenceTold) return true;
  const int64_t told = SecondsBetween(*state.silenceTold, now);
  // A negative value means the clock was put back after the last warning; it is then told again
  // rather than held back until that time returns.
  return told < 0 || told >= kDay;
}

// With `busyHours` 6 the limit is 21600 seconds, itself included; with 0 the first run is heard at
// once. A `busySince` later than `now` gives a negative span and stays unheard.
bool BusyHeard(const platform::LocalTime& busySince, const platform::LocalTime& now,
               int busyHours) {
  return SecondsBetween(busySince, now) >= int64_t{busyHours} * 3600;
}

}  // namespace velk::node
