// The configuration file reader.
#include "common/config.h"

#include <algorithm>
#include <array>

#include "common/dos_text.h"
#include "platform/command.h"

namespace velk::common {
namespace {

constexpr char kEndOfFile = 26;

// "/" ends a path as well as "\\": a Linux path must not gain a "\\" behind it.
std::string EnsureBackslash(std::string value) {
  // An empty path comes back as a lone "\", so callers get a separator at the end whatever the
  // file held.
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

bool IsDigit(char character) { return character >= '0' && character <= '9'; }
bool IsHexDigit(char character) {
  return IsDigit(character) || (character >= 'A' && character <= 'F') ||
         (character >= 'a' && character <= 'f');
}

// A packet's base name: it becomes a file name in a directory of its own.
bool IsPacketName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  });
}

}  // namespace

// Without this skip the first value, the packet name, would begin with the three mark bytes and
// IsPacketName would refuse it.
ConfigReader::ConfigReader(std::string_view bytes) : bytes_(bytes) {
  if (bytes_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// pos_ is never moved past a byte 26, so once this is true it stays true and whatever follows that
// byte is not read.
bool ConfigReader::AtEnd() const { return pos_ >= bytes_.size() || bytes_[pos_] == kEndOfFile; }

// Walks line by line until one counts. Empty text has two meanings, a setting left blank or
// nothing significant before the end, so callers that must tell them apart ask AtEnd first. Even
// then a file whose last lines are all remarks gives one more empty value.
std::string ConfigReader::ReadConfigValue() {
  while (!AtEnd()) {
    size_t start = pos_;
    size_t end = start;
    while (end < bytes_.size() && bytes_[end] != '\r' && bytes_[end] != '\n' &&
           bytes_[end] != kEndOfFile) {
      ++end;
    }
    std::string_view line = bytes_.substr(start, end - start);
    // Skipped lines are counted too, so Line() gives the number an editor shows.
    valueLine_ = nextLine_++;
    pos_ = end;
    // CR LF is taken as one line end; otherwise the LF would count as an empty line of its own and
    // the line numbers would run ahead.
    if (pos_ < bytes_.size() && bytes_[pos_] == '\r') {
      ++pos_;
      if (pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
    } else if (pos_ < bytes_.size() && bytes_[pos_] == '\n') {
      // Files edited on Linux end their lines with LF alone.
      ++pos_;
    }
    // Only a line with no bytes, or with ";" in its first column, is skipped. A line of blanks
    // goes on and returns an empty value, which keeps the settings after it in their places.
    if (line.empty() || line[0] == ';') continue;
    // The first ";" cuts wherever it stands, so "ZIP -A ; fast" gives "ZIP -A" and no value can
    // hold a semicolon.
    size_t remark = line.find(';');
    if (remark != std::string_view::npos) line = line.substr(0, remark);
    return std::string(TrimRight(line));
  }
  valueLine_ = nextLine_;
  return std::string();
}

bool IsConfigNumber(std::string_view field) {
  std::string_view text = TrimDos(field);
  if (text.size() > 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h')) {
    std::string_view digits = text.substr(2);
    // Four hexadecimal digits fill 16 bits, so "&HFFFF" passes here and ConfigNumber reads it as
    // -1.
    return digits.size() <= 4 && std::all_of(digits.begin(), digits.end(), IsHexDigit);
  }
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  // Six digits leave room for a leading zero, as in "032767"; the range test below then decides.
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), IsDigit)) {
    return false;
  }
  // Parsed from the whole field again because the sign was cut from text: "-32768" passes, "32768"
  // does not.
  int64_t value = ParseDosNumber(TrimDos(field));
  return value >= -32768 && value <= 32767;
}

ConfigProblem CheckConfigFile(std::string_view bytes) {
  static constexpr std::array<std::string_view, 9> kSettings = {
      "node packet name",     "node sysop",           "host sysop",
      "path to node packets", "path to host packets", "node tagline",
      "host tagline",         "pack command",         "unpack command"};
  ConfigReader reader(bytes);
  for (size_t index = 0; index < kSettings.size(); ++index) {
    const std::string setting(kSettings[index]);
    // Asked before reading, since an empty value may also be a setting left blank. The read that
    // follows only moves Line() to the line after the last, for the message.
    if (reader.AtEnd()) {
      (void)reader.ReadConfigValue();
      return {reader.Line(), "the file ends before the " + setting + ", setting " +
                                 std::to_string(index + 1) + " of 9"};
    }
    const std::string value = reader.ReadConfigValue();
    const std::string quoted = "\"" + value + "\"";
    // Trailing NUL bytes were already trimmed by the reader, so one found here has other text
    // behind it.
    if (value.find('\0') != std::string::npos) {
      return {reader.Line(), "the " + setting + " holds a NUL byte"};
    }
    if (index == 0 && !IsPacketName(value)) {
      return {reader.Line(),
              "the node packet name " + quoted + " is not letters, digits, \"_\" and \"-\" alone"};
    }
    // The first seven settings need no more than this; indexes 7 and 8 are the pack and unpack
    // commands.
    if (index < 7) continue;
    // A line left out above moves a later line here: a tagline or a
    // conference line holds no [FILE]. An empty setting is a line of blanks.
    if (DosUpper(value).find("[FILE]") == std::string::npos) {
      return {reader.Line(),
              "the " + setting + " " + quoted + " holds no [FILE] (is a line missing above it?)"};
    }
    if (platform::SplitCommandWords(platform::TextBeforePlaceholder(value)).empty()) {
      return {reader.Line(), "the " + setting + " " + quoted + " names no program before [FILE]"};
    }
  }
  while (!reader.AtEnd()) {
    const std::string value = reader.ReadConfigValue();
    // Comes from a line of blanks, or from remarks that ran to the end of the file.
    if (value.empty()) continue;
    const std::string quoted = "\"" + value + "\"";
    if (value.find('\0') != std::string::npos) {
      return {reader.Line(), "the conference line holds a NUL byte"};
    }
    const size_t comma = value.find(',');
    if (comma == std::string::npos) {
      return {reader.Line(),
              "the conference line " + quoted + " has no comma after its node number"};
    }
    const std::string_view node = std::string_view(value).substr(0, comma);
    // The host number ends at the next comma or at the end of the line; the private rule and the
    // taglines behind it are not checked.
    std::string_view host = std::string_view(value).substr(comma + 1);
    host = host.substr(0, host.find(','));
    if (!IsConfigNumber(node)) {
      return {reader.Line(),
              "the node conference \"" + std::string(TrimDos(node)) + "\" is not a number"};
    }
    if (!IsConfigNumber(host)) {
      return {reader.Line(),
              "the host conference \"" + std::string(TrimDos(host)) + "\" is not a number"};
    }
  }
  return {};
}

// Values beyond 16 bits wrap instead of failing, so "65536" gives 0; IsConfigNumber is the test
// that refuses them.
int16_t ConfigNumber(std::string_view text) { return Low16(ParseDosNumberOrHex(text)); }

// Takes fields off the front one comma at a time. "1,2005,Y,Mine,Yours, too" gives node 1, host
// 2005, rule "Y", node tagline "Mine" and host tagline "Yours, too". Only the last field may hold
// commas.
ConferenceEntry ParseConferenceLine(std::string_view value) {
  ConferenceEntry e;
  std::string_view front;
  std::string_view rest;
  SplitComma(value, &front, &rest);
  e.NodeConference = ConfigNumber(front);
  SplitComma(rest, &front, &rest);
  e.HostConference = ConfigNumber(front);
  rest = TrimLeft(rest);
  size_t comma = rest.find(',');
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

// The values have no names in the file, so these reads must stay in file order. Apart from the
// packet name nothing is refused: a value the file lacks reads as empty. On that failure the map
// is left untouched.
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
  // Drops the pairs of an earlier load and puts back the blank entry 0, so the first pair lands at
  // index 1 as ConferenceMap promises.
  map->entries.assign(1, ConferenceEntry{});
  while (!reader.AtEnd()) {
    std::string value = reader.ReadConfigValue();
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
  // A read shorter than the file's size counts as a failure below. The file is closed before that
  // test, so both outcomes close it; after a failure out may hold partial data.
  int64_t got = size == 0 ? 0 : file->ReadAt(0, out->data(), out->size());
  bool closed = file->Close();
  if (got != size) return false;
  return closed;
}

}  // namespace velk::common
