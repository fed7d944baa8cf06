// A clock that always shows the same moment, until a test moves it.
#pragma once

#include "platform/clock.h"

namespace velk::test_support {

class FixedClock : public platform::Clock {
 public:
  explicit FixedClock(platform::LocalTime t = {2026, 3, 7, 9, 5, 2}) : t_(t) {}
  platform::LocalTime Now() override { return t_; }
  void Set(platform::LocalTime t) { t_ = t; }

 private:
  platform::LocalTime t_;
};

}  // namespace velk::test_support
