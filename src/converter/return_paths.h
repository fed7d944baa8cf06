// The return paths: for each remote sender of conference-0 mail, the route
// the hub gave for the sender's system, so that a node user's plain reply
// can be addressed to it. A small text file in the start directory, one
// line per sender, "YYYY-MM-DD ROUTE NAME"; the newest line for a name
// wins and lines older than kReturnPathDays are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/disk.h"

namespace velk::converter {

inline constexpr int64_t kReturnPathDays = 90;
/// A file past this size is taken as damaged, not read into memory.
inline constexpr int64_t kLongestReturnPaths = 4 << 20;

struct ReturnPath {
  int64_t day = 0;  ///< when it was learnt, as platform::DaysFromCivil gives it
  std::string route;
  std::string name;
  uint64_t order = 0;  ///< in the order learnt
};

class ReturnPaths {
 public:
  /// The paths a file's text holds; none, with the number of the first
  /// line that is no path, comment or blank line, when it is damaged.
  static std::optional<ReturnPaths> Parse(std::string_view text, size_t* badLine);

  /// The path of the sender a To names: the same name but for letter
  /// case, or a longer one whose first 25 bytes a full header field holds.
  const ReturnPath* Find(std::string_view to) const;
  /// The sender's route learnt on `day`: it replaces the one before.
  void Learn(std::string_view name, std::string_view route, int64_t day);
  /// A sender on the hub itself: replies go by the plain name again.
  void Forget(std::string_view name);
  /// Drops the paths learnt more than kReturnPathDays before `today`.
  void Expire(int64_t today);

  /// The file's text: a comment line, then the paths, oldest first.
  std::string Text() const;
  /// The paths, oldest first.
  std::vector<ReturnPath> paths() const;

 private:
  // The name as it is looked up: trailing blanks cut, a to z upper-cased.
  static std::string Key(std::string_view name);
  void Remove(const std::string& key);

  std::unordered_map<std::string, ReturnPath> byKey_;
  // The first 25 bytes of each name longer than that, to the key of the
  // newest such name.
  std::unordered_map<std::string, std::string> byField_;
  uint64_t next_ = 0;
};

/// What one inbound conference-0 message tells of its sender.
struct MailSender {
  int64_t offset = 0;  ///< its header's offset in the message file walked
  std::string name;    ///< the header's From, or HEADERS.DAT's Sender
  std::string route;   ///< the first QWK route given; empty for none
};

/// One HEADERS.DAT section's word on its sender.
struct SectionSender {
  int64_t offset = 0;
  std::string name;  ///< Sender (or From); empty when it has none
  bool hasNetAddr = false;
  std::string netAddr;  ///< SenderNetAddr, as given
};

/// The senders of the walked messages, in file order, each with the name
/// and route its section gives before those of its header and text: a
/// section's SenderNetAddr that is no QWK route (an Internet or FidoNet
/// sender) leaves the message without one. `sections` is by offset.
std::vector<MailSender> MergeSenders(std::vector<MailSender> walked,
                                     const std::vector<SectionSender>& sections);

/// Learns each sender in order: a route replaces the name's path, none
/// (a sender on the hub) forgets it.
void LearnSenders(ReturnPaths& paths, const std::vector<MailSender>& senders, int64_t today);

/// Reads the file at `dosPath`: an empty table when there is none, none
/// when it cannot be read or is damaged, with `*why` telling which.
std::optional<ReturnPaths> LoadReturnPaths(platform::Disk& disk, std::string_view dosPath,
                                           std::string* why, std::string* text);

}  // namespace velk::converter
