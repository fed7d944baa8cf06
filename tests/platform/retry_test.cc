// Calls broken off by a signal are made again; other failures are not.
#include "platform/retry.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::platform {
namespace {

TEST(RetryOnInterrupt, AgainOnlyWhileASignalBreaksIn) {
  struct Case {
    std::vector<int> errors;  // errno of each failing call before the last
    int lastResult;
    int calls;
  };
  for (const Case& c : {
           Case{{}, 5, 1},
           Case{{EINTR, EINTR}, 5, 3},
           Case{{EACCES}, -1, 1},
           Case{{EINTR, EAGAIN}, -1, 2},
       }) {
    size_t made = 0;
    int result = RetryOnInterrupt([&] {
      if (made < c.errors.size()) {
        errno = c.errors[made++];
        return -1;
      }
      ++made;
      return 5;
    });
    EXPECT_EQ(result, c.lastResult);
    EXPECT_EQ(static_cast<int>(made), c.calls);
    if (result < 0) {
      EXPECT_EQ(errno, c.errors.back());
    }
  }
}

}  // namespace
}  // namespace velk::platform
