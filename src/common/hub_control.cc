// Reading DOOR.ID and queued control lines, the guards on them, and the
// lines a change of the conference pairs gives.
#include "common/hub_control.h"

#include <algorithm>

#include "common/dos_text.h"

namespace velk::common {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\0' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits at runs of blanks and upper-cases, so "2005  add -50" gives "2005", "ADD", "-50" and
// later comparisons need only capitals.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.push_back(DosUpper(text.substr(start, i - start)));
  }
  return words;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only text is upper-cased here; word must already be in capitals or it is never found.
bool Contains(std::string_view text, std::string_view word) {
  return DosUpper(text).find(word) != std::string::npos;
}

// The word as a CONTROLTYPE line lists it, which for CONTROL ON is "CONTROL" without its argument.
std::string_view CommandWord(ControlCommand c) {
  switch (c) {
    case ControlCommand::kAdd:
      return "ADD";
    case ControlCommand::kReset:
      return "RESET";
    case ControlCommand::kDrop:
      return "DROP";
    case ControlCommand::kControlOn:
      return "CONTROL";
  }
  return "";
}

ReadControl Refused(std::string reason) { return ReadControl{std::nullopt, std::move(reason)}; }

// The hubs known to act on control messages, by a word of their DOOR or
// SYSTEM line, and the only control name each acts on.
struct KnownHub {
  std::string_view word;
  std::string_view controlName;
};
constexpr KnownHub kKnownHubs[] = {{"SYNCHRONET", "SBBS"}, {"MYSTIC", "MYSTICQWK"}};

}  // namespace

DoorId ReadDoorId(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  DoorId door;
  for (size_t start = 0; start < bytes.size();) {
    // CR LF leaves an empty line between its two bytes; having no "=", it is passed over like
    // other lines without one.
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    // Splits at the first "=" only, so a value may hold more of them.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = DosUpper(Trimmed(line.substr(0, eq)));
    std::string value(Trimmed(line.substr(eq + 1)));
    if (key == "DOOR") {
      door.door = value;
    } else if (key == "SYSTEM") {
      door.system = value;
    } else if (key == "CONTROLNAME") {
      door.controlName = value;
    } else if (key == "CONTROLTYPE") {
      // Each CONTROLTYPE line adds an entry, while for the three keys above a later line replaces
      // an earlier one. Upper-casing here is what lets ControlRefusal compare the words directly.
      door.controlTypes.push_back(DosUpper(value));
    }
  }
  return door;
}

// The first table entry whose word occurs in the DOOR or SYSTEM text decides, and a wrong control
// name ends the search there. A hub that is accepted comes back with an empty refusal, which is
// what ControlRefusal tests.
ControlHub HubTakingControls(const DoorId& door) {
  for (const KnownHub& hub : kKnownHubs) {
    if (!Contains(door.door, hub.word) && !Contains(door.system, hub.word)) continue;
    if (DosUpper(door.controlName) != hub.controlName) {
      return {"", "the hub's DOOR.ID names control name \"" + door.controlName + "\", not " +
                      std::string(hub.controlName) +
                      ", the one it acts on: subscribe on its QWK menu"};
    }
    return {std::string(hub.controlName), ""};
  }
  return {"", std::string(kHubTakesNoControls)};
}

// A line of blanks counts as a remark here, whereas ReadControlLine refuses it, so this test has
// to come first where blank lines are allowed.
bool IsControlRemark(std::string_view text) {
  std::string_view t = Trimmed(text);
  return t.empty() || t.front() == ';';
}

// Takes exactly mm/dd/yy, two digits each: "1/5/95" fails on its length. The day is held to 1 to
// 31 whatever the month, and the year may be any two digits.
bool IsControlDate(std::string_view text) {
  if (text.size() != 8 || text[2] != '/' || text[5] != '/') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  int month = (text[0] - '0') * 10 + (text[1] - '0');
  int day = (text[3] - '0') * 10 + (text[4] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// Checks one line from left to right and returns either the parsed line or a reason, never both.
// "2005 add -50" becomes conference 2005, subject "ADD -50" and command kAdd. The tests are strict
// because the hub gives some malformed commands a wider meaning than the one written. Whether this
// hub takes the command is left to ControlRefusal.
ReadControl ReadControlLine(std::string_view text) {
  std::vector<std::string> w = Words(text);
  if (w.empty()) return Refused("an empty line: give CONFERENCE COMMAND, as \"2005 ADD\"");
  // Digits alone, so a signed number is refused, and five at most, which keeps the value far from
  // overflow.
  if (!AllDigits(w[0]) || w[0].size() > 5) {
    return Refused("\"" + w[0] + "\" is no conference number: give CONFERENCE COMMAND, as " +
                   "\"2005 ADD\"");
  }
  if (w.size() < 2) return Refused("no command behind the conference: as \"" + w[0] + " ADD\"");
  ControlLine line;
  line.conference = ParseDosNumber(w[0]);
  line.subject = w[1];
  // The subject is rebuilt with single blanks, so extra spacing in the line does not count towards
  // the width tested next.
  for (size_t i = 2; i < w.size(); ++i) line.subject += " " + w[i];
  if (line.subject.size() > kControlSubjectWidth) {
    return Refused("the command \"" + line.subject + "\" is longer than " +
                   DosNumber(kControlSubjectWidth) +
                   " bytes, and the hub would read it cut: shorten it");
  }
  const std::string& cmd = w[1];
  const std::string arg = w.size() > 2 ? w[2] : "";
  if (w.size() > 3) return Refused("\"" + line.subject + "\": one argument at most");
  // Compared as a number, so "00" is mail too. CONTROL ON must go to it; ADD, RESET and DROP must
  // not.
  const bool mail = line.conference == 0;
  if (cmd == "CONTROL") {
    if (arg != "ON") {
      return Refused("\"" + line.subject +
                     "\": only CONTROL ON is sent, as velk needs the control files");
    }
    if (!mail) return Refused("CONTROL ON goes to conference 0: give \"0 CONTROL ON\"");
    line.command = ControlCommand::kControlOn;
    return {line, ""};
  }
  if (cmd != "ADD" && cmd != "RESET" && cmd != "DROP") {
    return Refused("unknown command \"" + cmd +
                   "\": only ADD, RESET, DROP and 0 CONTROL ON are sent");
  }
  if (mail) {
    return Refused("conference 0 is mail: " + cmd + " goes to a host conference, as \"2005 " + cmd +
                   "\"");
  }
  if (cmd == "DROP") {
    // The hub reads a number behind DROP as another conference's.
    if (!arg.empty()) {
      return Refused("DROP is sent in the conference it drops, never numbered: give \"" + w[0] +
                     " DROP\"");
    }
    line.command = ControlCommand::kDrop;
    return {line, ""};
  }
  if (cmd == "RESET") {
    // The hub takes any RESET not followed by a digit as "all read".
    if (!arg.empty() && !IsControlDate(arg)) {
      return Refused("\"" + line.subject + "\": RESET takes nothing (all read) or mm/dd/yy; " +
                     "for the last N again give \"" + w[0] + " ADD -N\"");
    }
    line.command = ControlCommand::kReset;
    return {line, ""};
  }
  // Catches a zero of any length, so "-000" is refused like "-0". It must stand before the general
  // -N test, which would let both through.
  if (arg == "-0" || (arg.size() > 1 && arg[0] == '-' && AllDigits(arg.substr(1)) &&
                      ParseDosNumber(arg.substr(1)) == 0)) {
    return Refused("\"" + line.subject + "\" would send the whole history: give ADD -N with N " +
                   "from 1, or ADD alone for all of it");
  }
  // A count needs its minus: "ADD 50" is refused, "ADD -50" and "ADD 01/31/95" pass.
  if (!arg.empty() && !IsControlDate(arg) &&
      !(arg[0] == '-' && arg.size() > 1 && AllDigits(arg.substr(1)))) {
    return Refused("\"" + line.subject + "\": ADD takes nothing (all), -N (the last N) or " +
                   "mm/dd/yy (since then)");
  }
  line.command = ControlCommand::kAdd;
  return {line, ""};
}

// Tests the hub first, then the command, then the conference, and returns the first reason found;
// empty text means the line may be sent.
std::string ControlRefusal(const ControlLine& line, const DoorId& door, const ControlDat& control) {
  ControlHub hub = HubTakingControls(door);
  if (!hub.refusal.empty()) return hub.refusal;
  const std::string_view word = CommandWord(line.command);
  if (std::find(door.controlTypes.begin(), door.controlTypes.end(), word) ==
      door.controlTypes.end()) {
    return "the hub's DOOR.ID lists no CONTROLTYPE " + std::string(word) +
           ": it would not act on it; do it on the hub's QWK menu";
  }
  // This holds for CONTROL ON as well, so conference 0 has to be among the listed conferences for
  // it to pass.
  const bool listed = std::any_of(control.conferences.begin(), control.conferences.end(),
                                  [&](const auto& conf) { return conf.first == line.conference; });
  if (!listed) {
    return "conference " + DosNumber(line.conference) +
           " is not in the host packet's CONTROL.DAT: check the number (velkcfg shows the " +
           "host's conferences)";
  }
  return "";
}

// Writes the starts in the order given, then the stops. With new messages only, start 2005 and
// stop 2010 give "2005 ADD", "2005 RESET", "2010 DROP".
std::vector<std::string> SubscriptionLines(const std::vector<int64_t>& starts,
                                           const std::vector<int64_t>& stops,
                                           const StartChoice& choice) {
  std::vector<std::string> lines;
  for (int64_t conference : starts) {
    const std::string n = DosNumber(conference);
    switch (choice.from) {
      case StartFrom::kNewOnly:
        // ADD alone would send the whole history; the RESET behind it
        // marks all of it read before the hub packs anything.
        lines.push_back(n + " ADD");
        lines.push_back(n + " RESET");
        break;
      case StartFrom::kLast:
        // The count is not checked here: a last of 0 would give "ADD -0", which ReadControlLine
        // refuses. The date below is likewise copied as it stands and has to be mm/dd/yy already.
        lines.push_back(n + " ADD -" + DosNumber(choice.last));
        break;
      case StartFrom::kSince:
        lines.push_back(n + " ADD " + choice.since);
        break;
      case StartFrom::kEverything:
        lines.push_back(n + " ADD");
        break;
    }
  }
  for (int64_t conference : stops) lines.push_back(DosNumber(conference) + " DROP");
  return lines;
}

}  // namespace velk::common
