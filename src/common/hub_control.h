// Control messages: what a node asks of its hub's account (start or stop
// sending a conference, control files back on), queued one command a line
// in HOSTPKT.CTL and sent as messages to the hub's control name. The hub
// acts on such a message and never posts it, but only a hub known to do so:
// any other would post it in the conference for everybody to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/qwk_control.h"

namespace velk::common {

/// The queue a sysop or velkcfg writes; after the run that sends its lines
/// it is renamed to the second extension (the last sent).
inline constexpr std::string_view kControlQueueExtension = ".CTL";
inline constexpr std::string_view kControlSentExtension = ".CT1";
/// Copies of the host packet's DOOR.ID and CONTROL.DAT that velkcfg keeps
/// beside the configuration: the outbound run has no host packet to read.
inline constexpr std::string_view kDoorIdCopyExtension = ".DID";
inline constexpr std::string_view kControlDatCopyExtension = ".CDT";

/// The subject field of a message header: a longer command is cut there by
/// the hub, and would be read as another.
inline constexpr size_t kControlSubjectWidth = 25;

/// What a DOOR.ID says of the hub's control messages.
struct DoorId {
  std::string door;         ///< DOOR
  std::string system;       ///< SYSTEM
  std::string controlName;  ///< CONTROLNAME
  /// The CONTROLTYPE values, upper-cased, in file order.
  std::vector<std::string> controlTypes;
};

/// Reads DOOR.ID's "KEY = VALUE" lines (CR LF, CR or LF ends; byte 26 ends
/// the file); keys are compared letter case aside, values trimmed of
/// blanks and tabs. Unknown keys and lines without "=" are passed over.
DoorId ReadDoorId(std::string_view bytes);

/// The control name to write, or why the hub is not sent control messages.
struct ControlHub {
  std::string controlName;  ///< empty when refused
  std::string refusal;      ///< empty when taken
};

/// Only hubs known to act on control messages get them, and only under the
/// control name they act on: Synchronet (SBBS) and Mystic (MYSTICQWK), by
/// the DOOR or SYSTEM line. Any other hub, or a control name other than
/// its own, is refused.
ControlHub HubTakingControls(const DoorId& door);

/// The refusal line for a hub that does not take control messages.
inline constexpr std::string_view kHubTakesNoControls =
    "the hub does not take control messages: subscribe on its QWK menu";

enum class ControlCommand { kAdd, kReset, kDrop, kControlOn };

/// One queued line, read: the conference the message goes to and the
/// subject that says the command.
struct ControlLine {
  int64_t conference = 0;
  ControlCommand command = ControlCommand::kAdd;
  std::string subject;  ///< as sent: upper case, single blanks ("ADD -25")
};

/// A line of HOSTPKT.CTL read: the line, or why it is refused.
struct ReadControl {
  std::optional<ControlLine> line;
  std::string refusal;
};

/// Reads one line, "CONFERENCE COMMAND [ARGUMENT]", letter case and runs of
/// blanks aside. Taken: ADD, ADD -N (N from 1), ADD mm/dd/yy, RESET,
/// RESET mm/dd/yy, DROP (always the conference's own, never numbered) and,
/// in conference 0, CONTROL ON. Everything else is refused with the reason
/// and the way to say it.
ReadControl ReadControlLine(std::string_view text);

/// True for a line the queue reader passes over: blank, or a remark
/// starting with ";".
bool IsControlRemark(std::string_view text);

/// Why a read line may not go to this hub, "" when it may: the hub (as
/// HubTakingControls), its CONTROLTYPE list, and the conference list of
/// its CONTROL.DAT.
std::string ControlRefusal(const ControlLine& line, const DoorId& door, const ControlDat& control);

/// How a conference that starts is sent its messages.
enum class StartFrom { kNewOnly, kLast, kSince, kEverything };
struct StartChoice {
  StartFrom from = StartFrom::kNewOnly;
  int64_t last = 25;  ///< kLast: the last this many
  std::string since;  ///< kSince: mm/dd/yy
};

/// The queue lines for conferences that start and stop: for each start the
/// ADD of the choice (new only: ADD, then RESET, which marks all read),
/// then a DROP for each stop.
std::vector<std::string> SubscriptionLines(const std::vector<int64_t>& starts,
                                           const std::vector<int64_t>& stops,
                                           const StartChoice& choice);

/// True for a date as the hub reads one: mm/dd/yy, month 1 to 12, day 1
/// to 31.
bool IsControlDate(std::string_view text);

}  // namespace velk::common
