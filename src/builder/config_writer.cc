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
    for (char c : line) out_ += (c == '\r' || c == '\n' || c == '\x1a') ? ' ' : c;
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
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string Remark(const std::string& first, const std::string& second) {
  std::string text(common::TrimRight(first));
  if (first != second) text += "/" + std::string(common::TrimRight(second));
  return text;
}

}  // namespace

bool HostNumberHasNetStatus(const BuilderState& s, int16_t hostNumber) {
  if (hostNumber < 0) return false;
  size_t h = static_cast<size_t>(hostNumber);
  const std::string& bytes = s.hostNetStatus;
  // Hubs that number conferences by group give one net-status byte per
  // number; the byte at the number's offset then holds it.
  if (h < bytes.size()) return bytes[h] != '\0';
  // Such a hub may size its NETFLAGS.DAT by the highest number, one byte
  // short of it: the last byte then stands for the numbers past the end.
  int16_t highest = -1;
  for (const HostConference& c : s.hostTable) highest = std::max(highest, c.number);
  if (s.hostNetFlagsFile && !bytes.empty() && hostNumber <= highest &&
      static_cast<int64_t>(bytes.size()) >= int64_t{highest} - 1) {
    return bytes.back() != '\0';
  }
  // Bytes sized by table position: the position equal to the number.
  return h < s.hostTable.size() && s.hostTable[h].netStatus != '\0';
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
void AddSettingsAndLegend(Lines& l, const BuilderState& s, const Side& first, const Side& second) {
  l.Add(";" + std::string(first.label) + " packet name");
  l.AddValue(common::DosUpper(first.packetName));
  for (const Side* side : {&first, &second}) {
    l.Add(";");
    l.Add(";" + std::string(side->label) + " sysop");
    l.AddValue(side->sysop);
  }
  for (const Side* side : {&first, &second}) {
    l.Add(";");
    l.Add(";Path to " + std::string(side->lower) + " packets");
    l.AddValue(side->path);
  }
  for (const Side* side : {&first, &second}) {
    l.Add(";");
    l.Add(";Default tagline for messages from " + std::string(side->lower));
    l.AddTagline(side->tagline, side->noTagline);
  }
  l.Add(";");
  l.Add(";Pack utility command line");
  l.AddValue(s.setup.packCommand);
  l.Add(";");
  l.Add(";Unpack utility command line");
  l.AddValue(s.setup.unpackCommand);
  l.Add(";");
  l.Add(";");
  l.Add("; REMAINING LINES LIST CONFERENCE INFORMATION.  THREE TO FIVE");
  l.Add("; PARAMETERS MAY BE LISTED PER LINE, SEPARATED BY COMMAS.");
  l.Add(";");
  l.Add("; " + std::string(first.label) + " conference number (required)");
  l.Add("; " + std::string(second.label) + " conference number (required)");
  l.Add("; Private msgs allowed (required) Y = yes  N = no  C = convert to public");
  l.Add("; " + std::string(first.label) + " conference tagline (optional, see docs)");
  l.Add("; " + std::string(second.label) + " conference tagline (optional, see docs)");
  l.Add(";");
  l.Add("; " + std::string(first.label) + "   " + std::string(second.label) +
        "  Priv             Name (" + std::string(first.label) + "/" + std::string(second.label) +
        ")");
}

Side NodeSide(const BuilderState& s) {
  return {"Node",        "node",           s.setup.nodePacketName,
          s.nodeSysop,   s.setup.nodePath, s.defaultNodeTagline,
          kNoNodeTagline};
}

Side HostSide(const BuilderState& s) {
  return {"Host",        "host",           s.setup.hostPacketName,
          s.hostSysop,   s.setup.hostPath, s.defaultHostTagline,
          kNoHostTagline};
}

// A line's fields: a kept line's as they were, its taglines swapped in the
// mirrored file, whose first side is the host; else the default rule.
LineFields Fields(const BuilderState& s, const NodeConference& e, bool hostFirst) {
  if (!e.keptLine) return LineFields{common::DosUpper(s.defaultPrivateRule), {}, {}};
  const KeptLine& k = *e.keptLine;
  return hostFirst ? LineFields{k.privateRule, k.hostTagline, k.nodeTagline}
                   : LineFields{k.privateRule, k.nodeTagline, k.hostTagline};
}

void AddFileHead(Lines& l, const std::string& fileName) {
  l.Add("; " + fileName + ".CFG - CONFIGURATION FILE FOR VELK QWKNET CONVERSION UTILITY");
  l.Add(";");
}

void AddRemarksNote(Lines& l) {
  l.Add(";");
  l.Add("; Blank lines and lines beginning with a semicolon are ignored.");
  l.Add("; Remarks may be inserted at the end of any line, following a semicolon.");
  l.Add(";");
  l.Add(";");
}

}  // namespace

std::string MainConfigText(const BuilderState& s, bool* missingNetStatus) {
  const std::string& host = s.setup.hostPacketName;
  Lines l;
  AddFileHead(l, host);
  l.Add("; To process inbound messages from the host, use command VELK " + host + " I");
  l.Add("; To process outbound messages to the host, use command  VELK " + host + " O");
  AddRemarksNote(l);
  AddSettingsAndLegend(l, s, NodeSide(s), HostSide(s));
  bool missing = false;
  for (const NodeConference& e : s.nodeTable) {
    if (e.netMark != kNetMark) continue;
    l.Add(ConferenceLine(e.number, e.hostNumber, Fields(s, e, false), e.name, e.hostName));
    if (!HostNumberHasNetStatus(s, e.hostNumber)) missing = true;
  }
  if (missingNetStatus) *missingNetStatus = missing;
  return l.Take();
}

std::string MirroredConfigText(const BuilderState& s) {
  const std::string& node = s.setup.nodePacketName;
  Lines l;
  AddFileHead(l, node);
  l.Add("; This is a special file for use in processing inbound messages from a host");
  l.Add("; QWK packet which does not contain net status information.");
  l.Add(";");
  l.Add("; To process inbound messages from the host, use command VELK " + node + " O");
  AddRemarksNote(l);
  AddSettingsAndLegend(l, s, HostSide(s), NodeSide(s));
  for (const NodeConference& e : s.nodeTable) {
    if (e.netMark != kNetMark) continue;
    l.Add(ConferenceLine(e.hostNumber, e.number, Fields(s, e, true), e.hostName, e.name));
  }
  return l.Take();
}

}  // namespace velk::builder
