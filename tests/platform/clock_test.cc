// The system clock's time zone offset at a given local time, under zones
// given as TZ rules (no zone files needed), summer time included.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velk::platform {
namespace {

// TZ set for the test's span, then put back as it was.
class ZoneRule {
 public:
  explicit ZoneRule(const char* rule) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~ZoneRule() {
    if (was_) {
      setenv("TZ", was_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneRule(const ZoneRule&) = delete;
  ZoneRule& operator=(const ZoneRule&) = delete;

 private:
  std::optional<std::string> was_;
};

TEST(SystemClock, UtcOffsetAtALocalTimeTable) {
  struct Case {
    const char* rule;
    LocalTime local;
    int offset;
  };
  for (const Case& c : {
           Case{"UTC0", {2027, 1, 3, 21, 12, 0}, 0},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 1, 15, 12, 0, 0}, 60},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 7, 1, 2, 44, 0}, 120},
           Case{"EST5EDT,M3.2.0,M11.1.0", {2026, 1, 1, 12, 0, 0}, -300},
           Case{"EST5EDT,M3.2.0,M11.1.0", {2026, 7, 4, 12, 0, 0}, -240},
           Case{"IST-5:30", {2026, 3, 7, 9, 5, 0}, 330},
           Case{"NPT-5:45", {1999, 12, 31, 23, 59, 0}, 345},
       }) {
    SCOPED_TRACE(c.rule);
    ZoneRule zone(c.rule);
    SystemClock clock;
    EXPECT_EQ(clock.UtcOffsetMinutes(c.local), c.offset);
  }
}

}  // namespace
}  // namespace velk::platform
