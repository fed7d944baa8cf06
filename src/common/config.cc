// The configuration file reader.
#include "common/config.h"

#include "common/dos_text.h"

namespace velk::common {
namespace {

// Turns the bytes of a configuration file into converter settings and a conference map.
// ParseConfigFile pulls values one after another from a ConfigReader, whose position only moves
// forward, so the order of the reads is the file format. The first nine values fill the settings,
// and each later non-empty value goes through ParseConferenceLine into one map entry.
// ReadWholeFile gets bytes from disk separately, so parsing needs no disk access.
constexpr char kEndOfFile = 26;

// "/" ends a path as well as "\\": a Linux path must not gain a "\\" behind it.
std::string EnsureBackslash(std::string value) {
  if (value.empty() || (value.back() != '\\' && value.back() != '/')) value += '\\';
  return value;
}

// Splits at the first comma: the text in front and the rest behind it. When
// there is no comma, both are the whole text.
void SplitComma(std::string_view text, std::string_view* front, std::string_view* rest) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    *front = text;
    *rest = text;
  } else {
    *front = text.substr(0, comma);
    *rest = text.substr(comma + 1);
  }
}

}  // namespace

bool ConfigReader::AtEnd() const { return pos_ >= bytes_.size() || bytes_[pos_] == kEndOfFile; }

std::string ConfigReader::ReadConfigValue() {
  while (!AtEnd()) {
    size_t start = pos_;
    size_t end = start;
    while (end < bytes_.size() && bytes_[end] != '\r' && bytes_[end] != '\n' &&
           bytes_[end] != kEndOfFile) {
      ++end;
    }
    std::string_view line = bytes_.substr(start, end - start);
    pos_ = end;
    if (pos_ < bytes_.size() && bytes_[pos_] == '\r') {
      ++pos_;
      if (pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
    } else if (pos_ < bytes_.size() && bytes_[pos_] == '\n') {
      // Files edited on Linux end their lines with LF alone.
      ++pos_;
    }
    // Skipped lines do not count as values, so a blank line cannot stand for an empty header
    // value. A line holding a blank and then a remark can: it yields empty text and still takes
    // its place in the order.
    if (line.empty() || line[0] == ';') continue;
    size_t remark = line.find(';');
    if (remark != std::string_view::npos) line = line.substr(0, remark);
    return std::string(TrimRight(line));
  }
  return std::string();
}

// Numbers above 32767 wrap to negative ones: 65535 becomes -1.
int16_t ConfigNumber(std::string_view text) { return Low16(ParseDosNumberOrHex(text)); }

ConferenceEntry ParseConferenceLine(std::string_view value) {
  ConferenceEntry e;
  std::string_view front;
  std::string_view rest;
  SplitComma(value, &front, &rest);
  e.NodeConference = ConfigNumber(front);
  // `rest` can be input and output at once because SplitComma takes its text by value.
  SplitComma(rest, &front, &rest);
  e.HostConference = ConfigNumber(front);
  rest = TrimLeft(rest);
  size_t comma = rest.find(',');
  // For "3,7,N,Hello,A, B" the text left here is "N,Hello,A, B": the rule is N, the node tagline
  // "Hello" and the host tagline "A, B". Fields not given stay empty.
  if (comma != std::string_view::npos) {
    e.PrivateRule = std::string(TrimRight(rest.substr(0, comma)));
    rest = TrimLeft(rest.substr(comma + 1));
    size_t second = rest.find(',');
    if (second != std::string_view::npos) {
      e.NodeConfTagline = std::string(TrimRight(rest.substr(0, second)));
      e.HostConfTagline = std::string(TrimDos(rest.substr(second + 1)));
    } else {
      e.NodeConfTagline = std::string(TrimRight(rest));
    }
  } else {
    e.PrivateRule = std::string(TrimRight(rest));
  }
  return e;
}

ConfigLoad ParseConfigFile(std::string_view bytes, ConverterSettings* s, ConferenceMap* map) {
  ConfigReader reader(bytes);
  s->LocalPacketName = DosUpper(reader.ReadConfigValue());
  if (s->LocalPacketName.empty()) return ConfigLoad::kNoLocalPacketName;
  s->NodeSysop = DosUpper(reader.ReadConfigValue());
  s->HostSysop = DosUpper(reader.ReadConfigValue());
  s->NodePacketPath = EnsureBackslash(DosUpper(reader.ReadConfigValue()));
  s->HostPacketPath = EnsureBackslash(DosUpper(reader.ReadConfigValue()));
  s->NodeTagline = reader.ReadConfigValue();
  s->HostTagline = reader.ReadConfigValue();
  s->PackCommand = reader.ReadConfigValue();
  s->UnpackCommand = reader.ReadConfigValue();
  // Drops entries of an earlier load and keeps the blank entry 0, so conferences count from 1.
  map->entries.assign(1, ConferenceEntry{});
  while (!reader.AtEnd()) {
    std::string value = reader.ReadConfigValue();
    // Remarks after the last conference line make the reader return empty text at the end, which
    // must not become an entry.
    if (!value.empty()) map->entries.push_back(ParseConferenceLine(value));
  }
  return ConfigLoad::kOk;
}

bool ReadWholeFile(platform::Disk& disk, std::string_view dosPath, std::string* out) {
  std::unique_ptr<platform::File> file = disk.Open(dosPath, platform::OpenMode::kRead);
  if (!file) return false;
  int64_t size = file->Size();
  if (size < 0) return false;
  out->assign(static_cast<size_t>(size), '\0');
  int64_t got = size == 0 ? 0 : file->ReadAt(0, out->data(), out->size());
  // Closed before the byte count is judged, so a short read also closes the file. `out` has been
  // overwritten by then, even when the result is false.
  bool closed = file->Close();
  if (got != size) return false;
  return closed;
}

}  // namespace velk::common
