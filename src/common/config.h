// The configuration file shared by the builder (which writes it) and the
// converter (which reads it at every run): nine header values, then one
// conference line per pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace velk::common {

/// The nine header values, in file order.
struct ConverterSettings {
  std::string LocalPacketName;  ///< upper-cased; must not be empty
  std::string NodeSysop;        ///< upper-cased
  std::string HostSysop;        ///< upper-cased
  std::string NodePacketPath;   ///< upper-cased, ends in "\" or "/"
  std::string HostPacketPath;   ///< upper-cased, ends in "\" or "/"
  std::string NodeTagline;
  std::string HostTagline;
  std::string PackCommand;
  std::string UnpackCommand;
};

/// One conference pair of the file.
struct ConferenceEntry {
  int16_t NodeConference = 0;
  int16_t HostConference = 0;
  std::string PrivateRule;
  std::string NodeConfTagline;
  std::string HostConfTagline;
};

/// Entries 1 to ConferenceCount(); entry 0 exists and stays zero and empty.
struct ConferenceMap {
  std::vector<ConferenceEntry> entries{1};
  size_t ConferenceCount() const { return entries.size() - 1; }
};

/// Reads the significant lines of a configuration file held in memory.
/// A line ends at CR, at LF, or at CR LF; byte 26 ends the file. A UTF-8
/// byte-order mark in front (an editor's) is no part of the first line.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view bytes);
  /// The value of the next significant line (remark cut off, trailing
  /// blanks and NUL bytes removed), or empty text at the end of the file.
  std::string ReadConfigValue();
  bool AtEnd() const;
  /// The file's line, from 1, of the value read last; at the end of the
  /// file, the line after the last.
  size_t Line() const { return valueLine_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  size_t nextLine_ = 1;
  size_t valueLine_ = 0;
};

/// Fills an entry from a conference line's value: three to five fields
/// separated by commas; the fifth takes the rest, commas included.
ConferenceEntry ParseConferenceLine(std::string_view value);

/// The number of a configuration text: decimal, or hexadecimal after "&H";
/// the low 16 bits are kept.
int16_t ConfigNumber(std::string_view text);

/// A number field of a conference line as the builder writes one, or a
/// sysop would: blanks, an optional sign and decimal digits, or "&H" and
/// hexadecimal digits, then blanks; its value fits 16 bits.
bool IsConfigNumber(std::string_view field);

/// The first fault of a configuration file that would make the converter
/// read a value as another: a value missing or shifted by a line left out
/// (each command must begin with a program and hold [FILE]), a conference
/// line whose numbers are not numbers, a packet name that is no plain name,
/// a NUL byte inside a value.
struct ConfigProblem {
  size_t line = 0;   ///< the file's line, from 1; 0 when the file reads cleanly
  std::string what;  ///< what is wrong there, as a clause

  explicit operator bool() const { return line != 0; }
};
ConfigProblem CheckConfigFile(std::string_view bytes);

enum class ConfigLoad { kOk, kNotFound, kUnreadable, kNoLocalPacketName };

/// Loads the settings and the conference map from a file's bytes, with the
/// converter's normalisation (values 1 to 5 upper-cased, paths ending in "\" or "/").
/// Fails only when value 1 is empty.
ConfigLoad ParseConfigFile(std::string_view bytes, ConverterSettings* settings, ConferenceMap* map);

/// Reads a whole file through the disk; false when it cannot be opened or read.
[[nodiscard]] bool ReadWholeFile(platform::Disk& disk, std::string_view dosPath, std::string* out);

}  // namespace velk::common
