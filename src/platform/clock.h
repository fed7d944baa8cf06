// Local date and time, replaceable in tests.
#pragma once

namespace velk::platform {

struct LocalTime {
  int year = 0;
  int month = 0;  ///< 1 to 12
  int day = 0;
  int hour = 0;  ///< 0 to 23
  int minute = 0;
  int second = 0;
  /// Minutes east of UTC at that moment (the zone's offset, summer time included).
  int utcOffsetMinutes = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
};

/// The system's local time.
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
};

}  // namespace velk::platform
