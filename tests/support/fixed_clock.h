// A clock that always shows the same moment, until a test moves it, in a
// zone of one fixed offset.
#pragma once

#include "platform/clock.h"

namespace velk::test_support {

class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(platform::LocalTime t = {2026, 3, 7, 9, 5, 2}, int utcOffsetMinutes = 0)
      : t_(t), offset_(utcOffsetMinutes) {}
  platform::LocalTime Now() override {
    platform::LocalTime t = t_;
    t.utcOffsetMinutes = offset_;
    return t;
  }
  void Set(platform::LocalTime t) { t_ = t; }
  std::optional<int> UtcOffsetMinutes(const platform::LocalTime&) override { return offset_; }

 private:
  platform::LocalTime t_;
  int offset_;
};

}  // namespace velk::test_support
