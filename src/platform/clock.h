// Local date and time, and the local time zone's offset from UTC,
// replaceable in tests.
#pragma once

#include <cstdint>
#include <optional>

namespace velk::platform {

struct LocalTime {
  int year = 0;
  int month = 0;  ///< 1 to 12
  int day = 0;
  int hour = 0;  ///< 0 to 23
  int minute = 0;
  int second = 0;
  /// Minutes east of UTC at that moment, summer time included, as
  /// Clock::Now() gives it; 0 in a time read from elsewhere (see
  /// Clock::UtcOffsetMinutes).
  int utcOffsetMinutes = 0;
};

/// Days from 1970-01-01 to a date of the Gregorian calendar.
constexpr int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  /// The offset from UTC, in minutes east, of the local time zone at the
  /// local time `local` (summer time counted when it is in force then);
  /// none when the zone cannot place that time.
  virtual std::optional<int> UtcOffsetMinutes(const LocalTime& local) = 0;
};

/// The system's local time and time zone (TZ, else /etc/localtime).
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
  std::optional<int> UtcOffsetMinutes(const LocalTime& local) override;
};

/// The instant, in seconds since 1970, of the local time `local` in the
/// system's zone, summer time as the zone has it then, as mktime places it
/// (an archive's DOS times are local times); none where it cannot.
std::optional<int64_t> SecondsOfLocalTime(const LocalTime& local);

}  // namespace velk::platform
