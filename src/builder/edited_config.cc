// Starting from an existing configuration file.
#include "builder/edited_config.h"

#include <array>
#include <optional>

#include "common/dos_text.h"

namespace velk::builder {

namespace {

// Larger than any configuration file the builder writes, by far.
constexpr size_t kMostBytes = 1 << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A number field as the builder writes one, or a sysop would: blanks, an
// optional sign and decimal digits, or "&H" and hexadecimal digits, then
// blanks; its value fits 16 bits.
bool IsWholeNumber(std::string_view field) {
  std::string_view t = common::TrimDos(field);
  if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h')) {
    std::string_view digits = t.substr(2);
    if (digits.size() > 4) return false;
    for (char c : digits) {
      if (!IsHexDigit(c)) return false;
    }
    return true;
  }
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  if (t.empty() || t.size() > 6) return false;
  for (char c : t) {
    if (!IsDigit(c)) return false;
  }
  int64_t value = common::ParseDosNumber(field);
  return value >= -32768 && value <= 32767;
}

bool HasPlaceholder(const std::string& command) {
  return common::DosUpper(command).find("[FILE]") != std::string::npos;
}

// The first position of a table whose number is `number`.
template <typename Table>
std::optional<size_t> PositionOf(const Table& table, int16_t number) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].number == number) return i;
  }
  return std::nullopt;
}

}  // namespace

bool ReadEditedConfig(std::string_view bytes, EditedConfig* config, std::string* problem) {
  if (bytes.size() > kMostBytes) {
    *problem = "it is too large for a configuration file";
    return false;
  }
  common::ConferenceMap map;
  if (common::ParseConfigFile(bytes, &config->settings, &map) != common::ConfigLoad::kOk) {
    *problem = "it names no node packet";
    return false;
  }
  // A file cut short has no unpack command, the last of the nine values.
  if (!HasPlaceholder(config->settings.PackCommand) ||
      !HasPlaceholder(config->settings.UnpackCommand)) {
    *problem = "its pack or unpack command lacks [FILE]";
    return false;
  }
  // The lines once more, as text: the map keeps only what they read as.
  common::ConfigReader reader(bytes);
  for (int i = 0; i < 9; ++i) (void)reader.ReadConfigValue();
  size_t line = 0;
  while (!reader.AtEnd()) {
    std::string value = reader.ReadConfigValue();
    if (value.empty()) continue;
    ++line;
    size_t first = value.find(',');
    std::string_view rest =
        first == std::string::npos ? std::string_view() : std::string_view(value).substr(first + 1);
    std::string_view host = rest.substr(0, rest.find(','));
    if (first == std::string::npos || !IsWholeNumber(std::string_view(value).substr(0, first)) ||
        !IsWholeNumber(host)) {
      *problem = "its conference line " + std::to_string(line) + " lacks a node or host number";
      return false;
    }
  }
  config->lines.assign(map.entries.begin() + 1, map.entries.end());
  return true;
}

void StartFrom(const EditedConfig& config, BuilderState& state) {
  const common::ConverterSettings& c = config.settings;
  state.setup.packCommand = c.PackCommand;
  state.setup.unpackCommand = c.UnpackCommand;
  state.setup.nodePacketName = c.LocalPacketName;
  state.setup.nodePath = c.NodePacketPath;
  state.setup.hostPath = c.HostPacketPath;
  state.defaultNodeTagline = c.NodeTagline;
  state.defaultHostTagline = c.HostTagline;
  constexpr std::string_view kRules = "YNC";
  std::array<size_t, 3> count{};
  for (const common::ConferenceEntry& e : config.lines) {
    size_t r = e.PrivateRule.size() == 1 ? kRules.find(e.PrivateRule[0]) : std::string::npos;
    if (r != std::string::npos) ++count[r];
  }
  size_t best = 1;  // N, unless a rule is found on more lines
  for (size_t r = 0; r < count.size(); ++r) {
    if (count[r] > count[best]) best = r;
  }
  state.defaultPrivateRule.assign(1, kRules[best]);
}

std::vector<LeftOutLine> CarryPairs(const EditedConfig& config, NodeConferenceTable& nodes,
                                    const HostConferenceTable& hosts) {
  std::vector<LeftOutLine> leftOut;
  for (const common::ConferenceEntry& line : config.lines) {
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
    NodeConference& e = nodes[*node];
    const HostConference& h = hosts[*host];
    e.netMark = kNetMark;
    e.hostNumber = h.number;
    e.hostName = h.name;
    e.hostPosition = static_cast<int16_t>(*host);
    e.keptLine = KeptLine{line.PrivateRule, line.NodeConfTagline, line.HostConfTagline};
  }
  return leftOut;
}

bool LookUpEditedConfig(platform::Disk& disk, BuilderState& state) {
  const std::string name = state.setup.hostPacketName + ".CFG";
  state.lookedUpHostName = state.setup.hostPacketName;
  state.edited.reset();
  state.setupNotice.clear();
  if (state.setup.hostPacketName.empty() || !disk.FileExists(name)) return false;
  std::string bytes;
  std::string problem;
  EditedConfig config;
  if (!common::ReadWholeFile(disk, name, &bytes)) {
    problem = "it cannot be read";
  } else if (ReadEditedConfig(bytes, &config, &problem)) {
    StartFrom(config, state);
    state.edited = std::move(config);
    state.setupNotice = {"Values, taglines and conference pairs are taken from " + name + "."};
    return true;
  }
  state.setupNotice = {name + " is not used; VELKCFG starts from nothing:", problem + "."};
  return false;
}

}  // namespace velk::builder
