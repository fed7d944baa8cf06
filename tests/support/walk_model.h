// The message walk as the plain rules give it, to hold the real walk
// against: the whole message file in memory, each message framed by the
// block count in its header and given what the rules of one message say,
// its REP bytes appended to one string. No pieces, arenas, batches or
// writer, so whatever the walk's own machinery changes shows as a
// difference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "converter/message_walk.h"

namespace velk::test_support {

/// One call of the walk's observer.
struct WalkReport {
  bool netStatusMissing = false;  ///< else a change of conference
  int16_t conference = 0;
  std::optional<converter::ConferenceTally> left;  ///< the run left, if any
  bool operator==(const WalkReport& other) const;
  /// As "enter 1, left 1 as 101: 2" or "no net status 2" (held-back
  /// counts not shown).
  std::string Line() const;
};

bool SameTally(const converter::ConferenceTally& a, const converter::ConferenceTally& b);
/// As "1 as 101: 2": the conference, the REP conference and the messages
/// written.
std::string TallyText(const converter::ConferenceTally& tally);

/// Keeps every report of a walk, in order.
class ReportLog : public converter::WalkObserver {
 public:
  void ConferenceChanged(int16_t conference, const converter::ConferenceTally* left) override;
  void NetStatusMissing(int16_t conference) override;
  std::vector<std::string> Lines() const;
  std::vector<WalkReport> reports;
};

struct ModelWalk {
  converter::WalkResult result;     ///< kDone or kDamaged; reads never fail
  std::string rep;                  ///< the bytes written behind the REP file's first repEnd
  std::vector<WalkReport> reports;  ///< what the observer is told
};

/// Walks `messages` (the whole message file) from block 2 while a message
/// starts before the data end (a DOS position), as the walk does: a count
/// below 1, or one that reaches past both the data end and the file's last
/// block, ends it as damaged; bytes past the end of the file read as
/// blanks. A message is UTF-8 when its header's offset is found in the
/// rules' list by a binary search.
ModelWalk WalkByThePlainRules(std::string_view messages, int64_t messageDataEnd, int64_t repEnd,
                              const converter::WalkRules& rules);

}  // namespace velk::test_support
