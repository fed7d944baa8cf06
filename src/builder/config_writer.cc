// Builds the configuration files that the converter reads.
#include "builder/config_writer.h"

#include <algorithm>
#include <cstdint>

#include "common/dos_text.h"

namespace velk::builder {

namespace {

constexpr std::string_view kNoNodeTagline =
    " ; (No node tagline specified - leave at least 1 space left of ;)";
constexpr std::string_view kNoHostTagline =
    " ; (No host tagline specified - leave at least 1 space left of ;)";

// Collects lines; CR, LF and byte 26 inside a line would end it (or the
// file) for the reader and smuggle in lines of their own, so they become
// blanks.
class Lines {
 public:
  void Add(std::string_view line) {
    for (char byte : line) out_ += (byte == '\r' || byte == '\n' || byte == '\x1a') ? ' ' : byte;
    out_ += "\r\n";
  }
  // A header value must stay a significant line: an empty one, or one that
  // begins with ";", would read as a comment and shift every later value.
  void AddValue(std::string_view value) {
    if (value.empty() || value.front() == ';') {
      Add(" " + std::string(value));
    } else {
      Add(value);
    }
  }
  // An empty tagline gets its placeholder line, which reads as empty.
  void AddTagline(std::string_view tagline, std::string_view placeholder) {
    if (tagline.empty()) {
      Add(placeholder);
    } else {
      AddValue(tagline);
    }
  }
  std::string TakeText() { return std::move(out_); }

 private:
  std::string out_;
};

std::string Remark(const std::string& first, const std::string& second) {
  std::string text(common::TrimRight(first));
  if (first != second) text += "/" + std::string(common::TrimRight(second));
  return text;
}

}  // namespace

bool HostNumberHasNetStatus(const BuilderState& state, int16_t hostNumber) {
  if (hostNumber < 0) return false;
  size_t offset = static_cast<size_t>(hostNumber);
  const std::string& bytes = state.hostNetStatus;
  // Hubs that number conferences by group give one net-status byte per
  // number; the byte at the number's offset then holds it.
  if (offset < bytes.size()) return bytes[offset] != '\0';
  // Such a hub may size its NETFLAGS.DAT by the highest number, one byte
  // short of it: the last byte then stands for the numbers past the end.
  int16_t highest = -1;
  for (const HostConference& conference : state.hostTable)
    highest = std::max(highest, conference.number);
  if (state.hostNetFlagsFile && !bytes.empty() && hostNumber <= highest &&
      static_cast<int64_t>(bytes.size()) >= int64_t{highest} - 1) {
    return bytes.back() != '\0';
  }
  // Bytes sized by table position: the position equal to the number.
  return offset < state.hostTable.size() && state.hostTable[offset].netStatus != '\0';
}

std::string ConferenceLine(int16_t first, int16_t second, const LineFields& fields,
                           const std::string& firstName, const std::string& secondName) {
  std::string text = fields.rule;
  // The first tagline ends at a comma, the second takes the rest: an empty
  // first one still needs its comma when a second follows.
  if (!fields.firstTagline.empty() || !fields.secondTagline.empty()) {
    text += ", " + fields.firstTagline;
  }
  if (!fields.secondTagline.empty()) text += ", " + fields.secondTagline;
  text.append(text.size() < 16 ? 16 - text.size() : 1, ' ');
  return common::RightAlign(common::DosNumber(first), 6) + ",  " +
         common::RightAlign(common::DosNumber(second), 4) + ",  " + text + "; " +
         Remark(firstName, secondName);
}

std::string ConferenceLine(int16_t first, int16_t second, const std::string& rule,
                           const std::string& firstName, const std::string& secondName) {
  return ConferenceLine(first, second, LineFields{common::DosUpper(rule), {}, {}}, firstName,
                        secondName);
}

namespace {

// One side of the exchange as a file names it: the main file lists the node
// first, the mirrored file the host.
struct Side {
  std::string_view label;  // "Node" or "Host"
  std::string_view lower;  // "node" or "host"
  std::string packetName;
  const std::string& sysop;
  const std::string& path;
  const std::string& tagline;
  std::string_view noTagline;
};

// The file from its header values on, the first side in the place of the node.
void AddSettingsAndLegend(Lines& lines, const BuilderState& state, const Side& first,
                          const Side& second) {
  lines.Add(";" + std::string(first.label) + " packet name");
  lines.AddValue(common::DosUpper(first.packetName));
  for (const Side* side : {&first, &second}) {
    lines.Add(";");
    lines.Add(";" + std::string(side->label) + " sysop");
    lines.AddValue(side->sysop);
  }
  for (const Side* side : {&first, &second}) {
    lines.Add(";");
    lines.Add(";Path to " + std::string(side->lower) + " packets");
    lines.AddValue(side->path);
  }
  for (const Side* side : {&first, &second}) {
    lines.Add(";");
    lines.Add(";Default tagline for messages from " + std::string(side->lower));
    lines.AddTagline(side->tagline, side->noTagline);
  }
  lines.Add(";");
  lines.Add(";Pack utility command line");
  lines.AddValue(state.setup.packCommand);
  lines.Add(";");
  lines.Add(";Unpack utility command line");
  lines.AddValue(state.setup.unpackCommand);
  lines.Add(";");
  lines.Add(";");
  lines.Add("; REMAINING LINES LIST CONFERENCE INFORMATION.  THREE TO FIVE");
  lines.Add("; PARAMETERS MAY BE LISTED PER LINE, SEPARATED BY COMMAS.");
  lines.Add(";");
  lines.Add("; " + std::string(first.label) + " conference number (required)");
  lines.Add("; " + std::string(second.label) + " conference number (required)");
  lines.Add("; Private msgs allowed (required) Y = yes  N = no  C = convert to public");
  lines.Add("; " + std::string(first.label) + " conference tagline (optional, see docs)");
  lines.Add("; " + std::string(second.label) + " conference tagline (optional, see docs)");
  lines.Add(";");
  lines.Add("; " + std::string(first.label) + "   " + std::string(second.label) +
            "  Priv             Name (" + std::string(first.label) + "/" +
            std::string(second.label) + ")");
}

Side NodeSide(const BuilderState& state) {
  return {"Node",
          "node",
          state.setup.nodePacketName,
          state.nodeSysop,
          state.setup.nodePath,
          state.defaultNodeTagline,
          kNoNodeTagline};
}

Side HostSide(const BuilderState& state) {
  return {"Host",
          "host",
          state.setup.hostPacketName,
          state.hostSysop,
          state.setup.hostPath,
          state.defaultHostTagline,
          kNoHostTagline};
}

// A line's fields: a kept line's as they were, its taglines swapped in the
// mirrored file, whose first side is the host; else the default rule.
LineFields Fields(const BuilderState& state, const NodeConference& entry, bool hostFirst) {
  if (!entry.keptLine) return LineFields{common::DosUpper(state.defaultPrivateRule), {}, {}};
  const KeptLine& kept = *entry.keptLine;
  return hostFirst ? LineFields{kept.privateRule, kept.hostTagline, kept.nodeTagline}
                   : LineFields{kept.privateRule, kept.nodeTagline, kept.hostTagline};
}

void AddFileHead(Lines& lines, const std::string& fileName) {
  lines.Add("; " + fileName + ".CFG - CONFIGURATION FILE FOR VELK QWKNET CONVERSION UTILITY");
  lines.Add(";");
}

void AddRemarksNote(Lines& lines) {
  lines.Add(";");
  lines.Add("; Blank lines and lines beginning with a semicolon are ignored.");
  lines.Add("; Remarks may be inserted at the end of any line, following a semicolon.");
  lines.Add(";");
  lines.Add(";");
}

}  // namespace

std::string MainConfigText(const BuilderState& state, bool* missingNetStatus) {
  const std::string& host = state.setup.hostPacketName;
  Lines lines;
  AddFileHead(lines, host);
  lines.Add("; To process inbound messages from the host, use command VELK " + host + " I");
  lines.Add("; To process outbound messages to the host, use command  VELK " + host + " O");
  AddRemarksNote(lines);
  AddSettingsAndLegend(lines, state, NodeSide(state), HostSide(state));
  bool missing = false;
  for (const NodeConference& entry : state.nodeTable) {
    if (entry.netMark != kNetMark) continue;
    lines.Add(ConferenceLine(entry.number, entry.hostNumber, Fields(state, entry, false),
                             entry.name, entry.hostName));
    if (!HostNumberHasNetStatus(state, entry.hostNumber)) missing = true;
  }
  if (missingNetStatus) *missingNetStatus = missing;
  return lines.TakeText();
}

std::string MirroredConfigText(const BuilderState& state) {
  const std::string& node = state.setup.nodePacketName;
  Lines lines;
  AddFileHead(lines, node);
  lines.Add("; This is a special file for use in processing inbound messages from a host");
  lines.Add("; QWK packet which does not contain net status information.");
  lines.Add(";");
  lines.Add("; To process inbound messages from the host, use command VELK " + node + " O");
  AddRemarksNote(lines);
  AddSettingsAndLegend(lines, state, HostSide(state), NodeSide(state));
  for (const NodeConference& entry : state.nodeTable) {
    if (entry.netMark != kNetMark) continue;
    lines.Add(ConferenceLine(entry.hostNumber, entry.number, Fields(state, entry, true),
                             entry.hostName, entry.name));
  }
  return lines.TakeText();
}

}  // namespace velk::builder
