// SystemClock on localtime_r and mktime.
#include "platform/clock.h"

#include <ctime>

namespace velk::platform {

LocalTime SystemClock::Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::optional<int> SystemClock::UtcOffsetMinutes(const LocalTime& local) {
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;  // the zone's rules say whether summer time holds then
  // -1 is also the last second of 1969 in UTC, a moment no caller asks for.
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int>(tm.tm_gmtoff / 60);
}

}  // namespace velk::platform
