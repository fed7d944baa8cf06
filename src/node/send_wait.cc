// The record of the last upload: one line, "YYYY-MM-DD HH:MM:SS".
#include "node/send_wait.h"

#include <cstdio>

#include "common/config.h"

namespace velk::node {
namespace {

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t Seconds(const platform::LocalTime& t) {
  // The offset is taken off to reach UTC: 1970-01-01 01:00:00 with an offset of 60 minutes gives
  // 3600 - 3600 = 0.
  return platform::DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second - t.utcOffsetMinutes * 60;
}

}  // namespace

bool MayHideUploads(const std::string& scheme) {
  return scheme == "ftp" || scheme == "ftps" || scheme == "sftp";
}

int64_t SecondsBetween(const platform::LocalTime& from, const platform::LocalTime& to) {
  return Seconds(to) - Seconds(from);
}

std::string TimeText(const platform::LocalTime& t) {
  const int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
  char text[48];
  // The sign is printed apart from the digits, else an offset of -30 would lose it with its zero
  // hours. -90 gives "-0130".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.utcOffsetMinutes < 0 ? '-' : '+',
                offset / 60 % 100, offset % 60);
  return text;
}

std::optional<platform::LocalTime> ParseTimeText(std::string_view text, size_t* used) {
  platform::LocalTime t;
  char sign = 0;
  int hours = 0, minutes = 0, n = 0;
  // sscanf needs a terminated string, which a view need not be; 40 characters cover the 25 of a
  // full time text.
  std::string copy(text.substr(0, 40));
  // %2d also takes a single digit, so n must be 19 to prove full width: "2024-1-05 10:00:00" stops
  // at 18. Second 60 admits a leap second.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &n) != 6 ||
      n != 19 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
      t.minute > 59 || t.second > 60) {
    return std::nullopt;
  }
  // m counts from the end of the time: " +0130" is 6. Anything else is left unread, so `used`
  // stays 19 and the caller sees the rest.
  int m = 0;
  if (std::sscanf(copy.c_str() + n, " %c%2d%2d%n", &sign, &hours, &minutes, &m) == 3 && m == 6 &&
      (sign == '+' || sign == '-') && minutes < 60) {
    t.utcOffsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    n += m;
  } else {
    t.utcOffsetMinutes = kNoOffset;
  }
  *used = static_cast<size_t>(n);
  return t;
}

std::optional<platform::LocalTime> LastUpload(platform::Disk& disk,
                                              const platform::LocalTime& now) {
  if (!disk.FileExists(kSentName)) return std::nullopt;
  std::string text;
  size_t used = 0;
  std::optional<platform::LocalTime> t;
  // Nothing but the newline RecordUpload writes may follow the time. A record cut short fails here
  // and falls through to `now`.
  if (common::ReadWholeFile(disk, kSentName, &text) && text.size() < 64 &&
      (t = ParseTimeText(text, &used)) && text.substr(used) == "\n") {
    // Older records have no offset: they were written in the zone of now.
    if (t->utcOffsetMinutes == kNoOffset) t->utcOffsetMinutes = now.utcOffsetMinutes;
    return t;
  }
  return now;
}

bool RecordUpload(platform::Disk& disk, const platform::LocalTime& now) {
  return disk.ReplaceFile(kSentName, TimeText(now) + "\n");
}

}  // namespace velk::node
