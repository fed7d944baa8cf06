// Starting from an existing configuration file.
#include "builder/edited_config.h"

#include <array>
#include <optional>

#include "common/dos_text.h"

namespace velk::builder {

namespace {

// Larger than any configuration file the builder writes, by far.
constexpr size_t kMostBytes = 1 << 20;

// The first position of a table whose number is `number`.
template <typename Table>
std::optional<size_t> PositionOf(const Table& table, int16_t number) {
  // The scan stops at the first match, so when a table holds a number twice the later position is
  // never paired.
  for (size_t position = 0; position < table.size(); ++position) {
    if (table[position].number == number) return position;
  }
  return std::nullopt;
}

}  // namespace

bool ReadEditedConfig(std::string_view bytes, EditedConfig* config, std::string* problem) {
  // The size is tested before any parsing; exactly 1,048,576 bytes still pass.
  if (bytes.size() > kMostBytes) {
    *problem = "it is too large for a configuration file";
    return false;
  }
  common::ConferenceMap map;
  // The settings are parsed straight into the caller's config, so a false return can leave it
  // partly filled. LookUpEditedConfig therefore passes a local one and keeps it only on success.
  if (common::ParseConfigFile(bytes, &config->settings, &map) != common::ConfigLoad::kOk) {
    *problem = "it names no node packet";
    return false;
  }
  // The converter refuses the same files, by the same reading.
  if (common::ConfigProblem fault = common::CheckConfigFile(bytes)) {
    *problem = "its line " + std::to_string(fault.line) + ": " + fault.what;
    return false;
  }
  // Entry 0 of the map is skipped and never becomes a line to carry over. begin() + 1 needs a map
  // with at least that one entry.
  config->lines.assign(map.entries.begin() + 1, map.entries.end());
  return true;
}

void StartFrom(const EditedConfig& config, BuilderState& state) {
  const common::ConverterSettings& settings = config.settings;
  state.setup.packCommand = settings.PackCommand;
  state.setup.unpackCommand = settings.UnpackCommand;
  state.setup.nodePacketName = settings.LocalPacketName;
  state.setup.nodePath = settings.NodePacketPath;
  state.setup.hostPath = settings.HostPacketPath;
  state.defaultNodeTagline = settings.NodeTagline;
  state.defaultHostTagline = settings.HostTagline;
  constexpr std::string_view kRules = "YNC";
  std::array<size_t, 3> count{};
  for (const common::ConferenceEntry& entry : config.lines) {
    // Only a rule of exactly one character is looked up, and the search is case-sensitive: an
    // empty, longer or lower-case rule is counted for none of the three.
    size_t rule =
        entry.PrivateRule.size() == 1 ? kRules.find(entry.PrivateRule[0]) : std::string::npos;
    if (rule != std::string::npos) ++count[rule];
  }
  size_t best = 1;  // N, unless a rule is found on more lines
  for (size_t rule = 0; rule < count.size(); ++rule) {
    // Only a strictly larger count replaces the best, so N wins a tie with the leader. Counts Y 2,
    // N 2, C 0 give N; Y 3, N 1, C 3 give Y, as C does not exceed it.
    if (count[rule] > count[best]) best = rule;
  }
  state.defaultPrivateRule.assign(1, kRules[best]);
}

std::vector<LeftOutLine> CarryPairs(const EditedConfig& config, NodeConferenceTable& nodes,
                                    const HostConferenceTable& hosts) {
  std::vector<LeftOutLine> leftOut;
  for (const common::ConferenceEntry& line : config.lines) {
    // Both sides are looked up before either is judged, so a left-out line can still show the name
    // of the conference that is there.
    std::optional<size_t> node = PositionOf(nodes, line.NodeConference);
    std::optional<size_t> host = PositionOf(hosts, line.HostConference);
    std::string reason;
    if (!node && !host) {
      reason = "both conferences are gone";
    } else if (!node) {
      reason = "the node conference is gone";
    } else if (!host) {
      reason = "the host conference is gone";
    } else if (nodes[*node].keptLine) {
      // One node conference has one pair on the screen: the first line's.
      reason = "a second line for the node";
    }
    if (!reason.empty()) {
      leftOut.push_back({line, node ? nodes[*node].name : std::string(),
                         host ? hosts[*host].name : std::string(), reason});
      continue;
    }
    NodeConference& entry = nodes[*node];
    const HostConference& hostConference = hosts[*host];
    entry.netMark = kNetMark;
    entry.hostNumber = hostConference.number;
    entry.hostName = hostConference.name;
    entry.hostPosition = static_cast<int16_t>(*host);
    // Setting keptLine also marks the node entry as taken: the next line for the same node
    // conference finds it and is left out. Host conferences have no such test, so several node
    // entries may share one.
    entry.keptLine = KeptLine{line.PrivateRule, line.NodeConfTagline, line.HostConfTagline};
  }
  return leftOut;
}

bool LookUpEditedConfig(platform::Disk& disk, BuilderState& state) {
  const std::string name = state.setup.hostPacketName + ".CFG";
  // The name is noted before any return, so a lookup that finds no file or a bad one is remembered
  // too.
  state.lookedUpHostName = state.setup.hostPacketName;
  // What an earlier name brought is dropped first; otherwise its pairs would be carried into the
  // tables of another host packet.
  state.edited.reset();
  state.setupNotice.clear();
  if (state.setup.hostPacketName.empty() || !disk.FileExists(name)) return false;
  std::string bytes;
  std::string problem;
  EditedConfig config;
  if (!common::ReadWholeFile(disk, name, &bytes)) {
    problem = "it cannot be read";
  } else if (ReadEditedConfig(bytes, &config, &problem)) {
    // The values are copied out before the move on the next line empties config.
    StartFrom(config, state);
    state.edited = std::move(config);
    state.setupNotice = {"Values, taglines and conference pairs are taken from " + name + "."};
    return true;
  }
  state.setupNotice = {name + " is not used; VELKCFG starts from nothing:", problem + "."};
  return false;
}

}  // namespace velk::builder
