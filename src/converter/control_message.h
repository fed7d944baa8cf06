// A control message as it goes into the host's REP packet: a public
// message to the hub's control name in the conference concerned, the
// command as its subject, and one block of text that the hub never reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace velk::converter {

/// What a control message says and who sends it.
struct ControlMessage {
  int64_t conference = 0;    ///< the host conference
  std::string to;            ///< the hub's control name
  std::string from;          ///< the node sysop
  std::string subject;       ///< the command, at most 25 bytes
  platform::LocalTime when;  ///< the run's date and time
};

/// The text of its one block, ended by the QWK line end.
inline constexpr std::string_view kControlMessageText = "control message";

/// Its two blocks: the header (public, the conference in the number field
/// and in binary, the run's date and time, block count 2, active) and the
/// text, blank-filled; no tear line, no tagline.
std::string ControlMessageBlocks(const ControlMessage& m);

/// Appends its HEADERS.DAT section for the header at `repOffset`, made as
/// one from a header is: To, Sender and Subject, the conference last.
void AppendControlSection(std::string* out, int64_t repOffset, const ControlMessage& m);

}  // namespace velk::converter
