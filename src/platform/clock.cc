// SystemClock on localtime_r and timegm.
#include "platform/clock.h"

#include <algorithm>
#include <ctime>

namespace velk::platform {

namespace {

std::tm AsTm(const LocalTime& local) {
  std::tm tm{};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  return tm;
}

}  // namespace

LocalTime SystemClock::Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(tm.tm_gmtoff / 60)};
}

// The offset is found from the zone's conversion of UTC instants, which
// costs a tenth of a microsecond, not from mktime, which looks at the zone
// file again on every call (some microseconds: a packet's worth of
// messages would feel it). The instant u of a local time L holds
// u + offset(u) = L; two guesses find it, a third tells a skipped time.
std::optional<int> SystemClock::UtcOffsetMinutes(const LocalTime& local) {
  std::tm tm = AsTm(local);
  const std::time_t asUtc = timegm(&tm);  // L, read as if it were UTC
  auto offsetAt = [](std::time_t u) -> std::optional<long> {
    std::tm at{};
    if (localtime_r(&u, &at) == nullptr) return std::nullopt;
    return at.tm_gmtoff;
  };
  // A guess g is right when the instant L - g has the offset g.
  std::optional<long> guess = offsetAt(asUtc);
  if (!guess) return std::nullopt;
  std::optional<long> found = offsetAt(asUtc - *guess);
  if (!found) return std::nullopt;
  if (*found != *guess) {
    std::optional<long> again = offsetAt(asUtc - *found);
    if (!again) return std::nullopt;
    // Neither is right when L is a time that the change to summer time
    // skips: it is read with the offset in force before the change.
    if (*again != *found) found = std::min(*guess, *found);
  }
  return static_cast<int>(*found / 60);
}

std::optional<int64_t> SecondsOfLocalTime(const LocalTime& local) {
  std::tm tm = AsTm(local);
  tm.tm_isdst = -1;  // as the zone has it on that day
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t);
}

}  // namespace velk::platform
