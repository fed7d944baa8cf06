// Fuzzes the outbound run's reading of the control message queue against
// the copies of the hub's DOOR.ID and CONTROL.DAT, all three outside bytes:
// whatever they hold, a message goes only to a known hub's own control
// name, in a conference the CONTROL.DAT lists, with a subject that fits its
// field and is none of the forms the hub misreads; every line read is sent
// or kept, and each message is two blocks.
//
// Input: bytes 0-1 and 2-3 the DOOR.ID and CONTROL.DAT lengths, low byte
// first; then DOOR.ID, CONTROL.DAT, and the queue.
#include <algorithm>
#include <cstdint>
#include <string>

#include "common/hub_control.h"
#include "converter/control_queue.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t doorLength = std::min<size_t>(data[0] | (data[1] << 8), size - 4);
  size_t controlLength = std::min<size_t>(data[2] | (data[3] << 8), size - 4 - doorLength);
  const char* bytes = reinterpret_cast<const char*>(data + 4);
  std::string door(bytes, doorLength);
  std::string control(bytes + doorLength, controlLength);
  std::string queue(bytes + doorLength + controlLength, size - 4 - doorLength - controlLength);

  const velk::converter::HubCopies copies{door, control};
  velk::converter::ControlQueue q = velk::converter::ReadControlQueue(
      "HOSTPKT.CTL", queue, copies, "Node Sysop", velk::platform::LocalTime{2027, 1, 4, 2, 7, 9});
  Check(q.messages.size() == q.sent.size(), "a message for each line sent");
  Check(q.kept.size() == q.refusals.size(), "a reason for each line kept");
  const velk::common::ControlDat listed = velk::common::ReadControlDat(control);
  for (const velk::converter::ControlMessage& m : q.messages) {
    Check(m.to == "SBBS" || m.to == "MYSTICQWK", "a control name of an unknown hub");
    Check(!m.subject.empty() && m.subject.size() <= velk::common::kControlSubjectWidth,
          "a subject that does not fit");
    Check(m.subject != "ADD -0" && m.subject.rfind("DROP ", 0) != 0 &&
              m.subject.rfind("RESET -", 0) != 0,
          "a form the hub misreads");
    Check(std::any_of(listed.conferences.begin(), listed.conferences.end(),
                      [&](const auto& c) { return c.first == m.conference; }),
          "a conference the hub does not list");
    Check(velk::converter::ControlMessageBlocks(m).size() == 256, "not two blocks");
  }
  return 0;
}
