// The CONTROL.DAT readers and the hub-account advice built from them.
#include "common/qwk_control.h"

#include <algorithm>

#include "common/dos_text.h"

namespace velk::common {
namespace {

// Reads CONTROL.DAT lines and items from one position.
class ControlReader {
 public:
  // The view is cut at byte 26 once, so later bounds need only data_.size(); with no such byte,
  // find gives npos and substr keeps everything. The bytes are not copied and must outlive the
  // reader.
  explicit ControlReader(std::string_view bytes) : data_(bytes.substr(0, bytes.find('\x1a'))) {}

  // A line ends at CR (an LF behind it skipped) or at a lone LF, as files
  // made on Linux boards have them.
  std::string_view Line() {
    // Past the end each call gives an empty line, so callers can skip lines of a short file
    // without checking.
    if (pos_ >= data_.size()) return {};
    size_t end = data_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = data_.size();
    std::string_view line = data_.substr(pos_, end - pos_);
    pos_ = end;
    ConsumeLineEnd();
    return line;
  }

  // An item takes one separator with it, a comma or a line end, so an empty line reads as an empty
  // item. Commas and line ends inside quotes belong to the item.
  std::string_view Item() {
    while (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;
    if (pos_ >= data_.size()) return {};
    std::string_view item;
    if (data_[pos_] == '"') {
      size_t start = pos_ + 1;
      size_t close = data_.find('"', start);
      if (close == std::string_view::npos) close = data_.size();
      item = data_.substr(start, close - start);
      // An unclosed quote leaves close at the data's size; without the min, pos_ would pass the
      // end and Remaining() would wrap around to a huge count.
      pos_ = std::min(close + 1, data_.size());
    } else {
      size_t end = data_.find_first_of(",\r\n", pos_);
      if (end == std::string_view::npos) end = data_.size();
      item = data_.substr(pos_, end - pos_);
      pos_ = end;
    }
    while (pos_ < data_.size() && data_[pos_] == ' ') ++pos_;
    if (pos_ < data_.size() && data_[pos_] == ',') {
      ++pos_;
    } else {
      ConsumeLineEnd();
    }
    return item;
  }

  size_t Remaining() const { return data_.size() - pos_; }

 private:
  void ConsumeLineEnd() {
    if (pos_ >= data_.size()) return;
    if (data_[pos_] == '\r') {
      ++pos_;
      if (pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
    } else if (data_[pos_] == '\n') {
      ++pos_;
    }
  }

  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

ControlDat ReadControlDat(std::string_view bytes) {
  ControlReader reader(bytes);
  ControlDat out;
  for (int line = 1; line <= 3; ++line) reader.Line();
  std::string_view sysop = reader.Line();
  // Without a comma, find gives npos and the whole line is kept.
  out.sysop = std::string(sysop.substr(0, sysop.find(',')));
  for (int line = 5; line <= 10; ++line) reader.Line();
  int16_t highest = Low16(ParseDosNumber(reader.Line()));
  if (highest < 0) return out;
  // Every pair but the last takes at least two bytes, so no more pairs can
  // be there than this; past the end the items are empty.
  size_t count = std::min(static_cast<size_t>(highest) + 1, reader.Remaining() / 2 + 1);
  // A highest position of 2 means three pairs. With 32767 claimed but 10 bytes left, count is
  // min(32768, 10 / 2 + 1) = 6.
  out.conferences.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    // Number and name are read in separate statements because the order in which call arguments
    // are evaluated is not fixed.
    int16_t number = Low16(ParseDosNumber(reader.Item()));
    std::string name = FitField(reader.Item(), kControlNameWidth);
    out.conferences.emplace_back(number, std::move(name));
  }
  return out;
}

std::optional<std::string> ReadControlQwkId(std::string_view bytes) {
  ControlReader reader(bytes);
  for (int line = 1; line <= 4; ++line) reader.Line();
  std::string_view line = reader.Line();
  size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Blanks are trimmed before the cut, so leading ones do not use up the 12 bytes.
  std::string_view id = TrimDos(line.substr(comma + 1));
  if (id.empty()) return std::nullopt;
  return std::string(id.substr(0, kQwkIdLimit));
}

bool SameQwkId(std::string_view qwkId, std::string_view packetName) {
  return DosUpper(qwkId) == DosUpper(packetName);
}

std::array<std::string, 2> QwkIdWarning(std::string_view qwkId) {
  std::string first(kQwkIdWarningFront);
  // The cut holds the line to 30 + 12 + 27 = 69 columns.
  first += qwkId.substr(0, kQwkIdLimit);
  first += kQwkIdWarningBack;
  return {std::move(first), std::string(kQwkIdWarningRefused)};
}

// The name goes in uncut; with 8 characters the third line has 25 + 8 + 23 = 56 columns.
std::array<std::string, 4> ControlFilesOffHint(std::string_view hostPacketName) {
  return {"Host account probably has its control files turned off:",
          "turn them on in the account's QWK settings, or ask the host,",
          "or put 0 CONTROL ON into " + std::string(hostPacketName) + ".CTL; the next outbound",
          "run sends it."};
}

}  // namespace velk::common
