// The message walk: every message of a QWK message file that may cross is
// renumbered, filtered, tagged and appended to a REP message file. It knows
// nothing of screens, logs or work directories; what it meets goes to an
// observer, and what it did comes back as its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/fingerprint.h"
#include "converter/batch_writer.h"
#include "converter/message_rules.h"
#include "platform/disk.h"

namespace velk::converter {

/// One conference run of the walk.
struct ConferenceTally {
  int16_t qwkConference = 0;
  int64_t repConference = -1;  ///< -1 when the conference has no line
  int64_t messages = 0;        ///< written to the REP message file
  /// Messages that stayed behind, by their fate (kCrosses unused).
  int64_t heldBack[kFates] = {};
  int64_t HeldBack(Fate fate) const { return heldBack[static_cast<int>(fate)]; }
};

/// A message the walk writes, told as it is queued: what a writer of
/// anything kept beside the REP message file needs of it.
struct CrossedMessage {
  int64_t sourceOffset = 0;  ///< its header's offset in the message file walked
  int64_t repOffset = 0;     ///< its header's offset in the REP message file
  int16_t sourceConference = 0;
  int64_t repConference = 0;
  /// The header as written, and its text before the closing velk adds
  /// (trailing blanks taken off, but with /NT), valid only during the call.
  const uint8_t* header = nullptr;
  const uint8_t* text = nullptr;
  size_t textLength = 0;
  /// Mail in conference 0: inbound, the sender as the header named it and
  /// the route its text's "@VIA:" line gives (empty for none); outbound,
  /// how its To was readdressed, if it was.
  bool mail = false;
  std::string_view sender;
  std::string_view via;
  const MailTo* readdressed = nullptr;
};

/// What the walk reports while it goes.
class WalkObserver {
 public:
  virtual ~WalkObserver() = default;
  /// The walk enters a run of messages of `conference`; `left` is the run it
  /// leaves, none at the first message.
  virtual void ConferenceChanged(int16_t conference, const ConferenceTally* left) = 0;
  /// A message of `conference` stays behind: the host gave it no net status.
  virtual void NetStatusMissing(int16_t conference) = 0;
  /// A message crosses. Told at once, in file order, before its write is
  /// made: a walk that fails has told those it queued past the failure.
  virtual void MessageCrossed(const CrossedMessage& /*message*/) {}
};

enum class WalkEnd { kDone, kDamaged, kReadFailed, kWriteFailed };

struct WalkResult {
  WalkEnd end = WalkEnd::kDone;
  /// The run the walk ended in; none when it met no message.
  std::optional<ConferenceTally> last;
  int64_t total = 0;   ///< messages written
  int64_t repEnd = 0;  ///< the REP message file's length after the walk
  /// kDamaged: the message whose block count does not fit.
  int64_t damagedNumber = 0;
  int64_t damagedBlock = 0;  ///< its header block, from 1
  int64_t damagedCount = 0;
};

/// Walks the messages from block 2 up to the message data end E (a DOS
/// position) and appends those that cross from `repEnd`, a whole number of
/// blocks, through `writer` (the REP message file's). Memory stays bounded
/// by the longest message a block count can give, whatever the file's
/// size. When `whole` is given, every byte of the message file goes through
/// it once, in file order, from the pieces the walk reads anyway (and the
/// few bytes before block 2 and past the last piece): after kDone it is the
/// whole file's fingerprint. Every write is made when it returns. The
/// observer is called on the calling thread, each report once the writes
/// before it are made; a walk whose write fails reports what a walk that
/// stopped there would. The messages that `rules.utf8Messages` names by
/// their header's offset are closed as UTF-8 texts.
WalkResult WalkMessages(platform::File& messages, int64_t messageDataEnd, BatchWriter& writer,
                        int64_t repEnd, const WalkRules& rules, WalkObserver& observer,
                        common::Fingerprint* whole = nullptr);

}  // namespace velk::converter
