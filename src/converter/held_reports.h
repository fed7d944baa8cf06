// What the message walk tells its observer, held back until the writes
// before each report are known to be made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter/message_walk.h"

namespace velk::converter {

// What the walk tells its observer, held until every write before it is
// known to be made. A failed write is only known once the walk has gone on;
// what it met after handing that write over is never told, so the screen
// and the log of a failed run are those of a walk that stopped at the
// failure.
class HeldReports {
 public:
  explicit HeldReports(WalkObserver& observer) : observer_(observer) {}
  // `after`: the ticket of the last write handed over before it.
  void ConferenceChanged(int16_t conference, const ConferenceTally* left, int64_t after) {
    held_.push_back({after, conference, false, left != nullptr, left ? *left : ConferenceTally{}});
  }
  void NetStatusMissing(int16_t conference, int64_t after) {
    held_.push_back({after, conference, true, false, {}});
  }
  // Tells those after the writes up to `done`, when none of those failed
  // (`firstFailed` 0), and drops for good those after a failed write.
  void Tell(int64_t done, int64_t firstFailed) {
    size_t told = 0;
    for (; told < held_.size() && held_[told].after <= done; ++told) {
      const Report& r = held_[told];
      if (firstFailed != 0 && r.after >= firstFailed) break;
      if (r.netStatusMissing) {
        observer_.NetStatusMissing(r.conference);
      } else {
        observer_.ConferenceChanged(r.conference, r.hasLeft ? &r.left : nullptr);
      }
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(told));
    if (firstFailed != 0) {
      while (!held_.empty() && held_.back().after >= firstFailed) held_.pop_back();
    }
  }

 private:
  struct Report {
    int64_t after;
    int16_t conference;
    bool netStatusMissing;
    bool hasLeft;
    ConferenceTally left;
  };
  WalkObserver& observer_;
  std::vector<Report> held_;
};

}  // namespace velk::converter
