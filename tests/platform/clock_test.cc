// The system clock's time zone offset at a given local time, under zones
// given as TZ rules (no zone files needed), summer time and its changes
// included.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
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
           // Around the changes of 2026 (the last Sundays of March and
           // October): the skipped hour is read as winter time, the hour
           // that comes twice as its second, winter time.
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 3, 29, 1, 59, 0}, 60},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 3, 29, 2, 30, 0}, 60},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 3, 29, 3, 0, 0}, 120},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 10, 25, 1, 59, 0}, 120},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 10, 25, 2, 30, 0}, 60},
           Case{"CET-1CEST,M3.5.0,M10.5.0/3", {2026, 10, 25, 3, 0, 0}, 60},
           Case{"EST5EDT,M3.2.0,M11.1.0", {2026, 3, 8, 2, 30, 0}, -300},
           Case{"EST5EDT,M3.2.0,M11.1.0", {2026, 3, 8, 3, 0, 0}, -240},
           // Summer time of half an hour, from 02:00 on the first Sunday of
           // October.
           Case{"LHST-10:30LHDT-11,M10.1.0,M4.1.0", {2026, 10, 4, 2, 15, 0}, 630},
           Case{"LHST-10:30LHDT-11,M10.1.0,M4.1.0", {2026, 10, 4, 2, 30, 0}, 660},
       }) {
    SCOPED_TRACE(c.rule);
    ZoneRule zone(c.rule);
    SystemClock clock;
    EXPECT_EQ(clock.UtcOffsetMinutes(c.local), c.offset);
  }
}

// Against mktime, the slow way, on real zone files: every ten minutes of a
// year in zones with summer time of an hour, of half an hour, changes at a
// minute past midnight and none, wherever no change is within the hour.
TEST(SystemClock, UtcOffsetIsMktimesAwayFromTheChanges) {
  const char* zones[] = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                         "America/St_Johns", "Asia/Kolkata"};
  for (const char* name : zones) {
    if (!std::filesystem::exists(std::string("/usr/share/zoneinfo/") + name)) {
      GTEST_SKIP() << "no zone file for " << name << " (package tzdata)";
    }
  }
  for (const char* name : zones) {
    SCOPED_TRACE(name);
    ZoneRule zone(name);
    SystemClock clock;
    int compared = 0;
    for (int year : {2010, 2026}) {
      for (int step = 0; step < 365 * 24 * 6; ++step) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mday = 1 + step / (24 * 6);  // mktime carries the days into months
        tm.tm_hour = step / 6 % 24;
        tm.tm_min = step % 6 * 10;
        tm.tm_isdst = -1;
        std::tm slow = tm;
        std::time_t t = std::mktime(&slow);
        std::tm before{}, after{};
        std::time_t earlier = t - 3600, later = t + 3600;
        localtime_r(&earlier, &before);
        localtime_r(&later, &after);
        if (before.tm_gmtoff != slow.tm_gmtoff || after.tm_gmtoff != slow.tm_gmtoff) continue;
        LocalTime local{slow.tm_year + 1900, slow.tm_mon + 1, slow.tm_mday,
                        slow.tm_hour,        slow.tm_min,     0};
        ASSERT_EQ(clock.UtcOffsetMinutes(local), slow.tm_gmtoff / 60)
            << local.year << "-" << local.month << "-" << local.day << " " << local.hour << ":"
            << local.minute;
        ++compared;
      }
    }
    EXPECT_GT(compared, 100000);
  }
}

}  // namespace
}  // namespace velk::platform
