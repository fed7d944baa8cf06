// The record of the last upload: one line, "YYYY-MM-DD HH:MM:SS".
#include "node/send_wait.h"

#include <cstdio>

#include "common/config.h"

namespace velk::node {
namespace {

// Days from 1970-01-01 to a date of the Gregorian calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t Seconds(const platform::LocalTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace

bool MayHideUploads(const std::string& scheme) {
  return scheme == "ftp" || scheme == "ftps" || scheme == "sftp";
}

int64_t SecondsBetween(const platform::LocalTime& from, const platform::LocalTime& to) {
  return Seconds(to) - Seconds(from);
}

std::string TimeText(const platform::LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::optional<platform::LocalTime> LastUpload(platform::Disk& disk,
                                              const platform::LocalTime& now) {
  if (!disk.FileExists(kSentName)) return std::nullopt;
  std::string text;
  platform::LocalTime t;
  char end = 0;
  if (common::ReadWholeFile(disk, kSentName, &text) && text.size() < 64 &&
      std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &end) == 7 &&
      end == '\n' && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31) {
    return t;
  }
  return now;
}

bool RecordUpload(platform::Disk& disk, const platform::LocalTime& now) {
  return disk.ReplaceFile(kSentName, TimeText(now) + "\n");
}

}  // namespace velk::node
