// The wait after an upload to a host that cannot show whether it has taken
// the packet: a hub that stores an FTP upload under its own name and
// imports it later replaces a packet it has not imported yet with the next
// one, and answers no question about it. The last upload's time is kept in
// the run directory, and the next upload waits until SEND_WAIT has passed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/disk.h"

namespace velk::node {

inline constexpr char kSentName[] = "velk-node.sent";

/// Whether a host reached by `scheme` may hold a REP we sent without
/// showing it: ftp, ftps and sftp. A web hub answers 409; a file: target
/// is never replaced.
bool MayHideUploads(const std::string& scheme);

/// Seconds from `from` to `to`, each taken with its offset from UTC.
int64_t SecondsBetween(const platform::LocalTime& from, const platform::LocalTime& to);

/// The time of the last upload; nullopt when none is recorded. A record
/// that cannot be read counts as an upload just now.
std::optional<platform::LocalTime> LastUpload(platform::Disk& disk, const platform::LocalTime& now);

/// Records an upload at `now`; false when it cannot be written.
bool RecordUpload(platform::Disk& disk, const platform::LocalTime& now);

/// "YYYY-MM-DD HH:MM:SS +HHMM", the offset from UTC last.
std::string TimeText(const platform::LocalTime& t);

/// The utcOffsetMinutes of a time text without an offset.
inline constexpr int kNoOffset = 1 << 20;

/// Reads a TimeText from the start of `text` (the offset may be missing:
/// kNoOffset); `used` gets the characters read.
std::optional<platform::LocalTime> ParseTimeText(std::string_view text, size_t* used);

}  // namespace velk::node
