// Reading the control message queue.
#include "converter/control_queue.h"

#include "common/dos_text.h"
#include "common/fingerprint.h"

namespace velk::converter {

using common::Fingerprint;

ControlQueue ReadControlQueue(std::string_view queueName, std::string_view bytes,
                              const HubCopies& copies, std::string_view sysop,
                              const platform::LocalTime& when) {
  // The name up to its first dot, so HOSTPKT.CTL gives HOSTPKT; without a dot, the whole name.
  const std::string base(queueName.substr(0, queueName.find('.')));
  std::string missing;
  // With both copies missing, only DOOR.ID is named.
  if (!copies.doorId) {
    missing = "no copy of the hub's DOOR.ID (" + base +
              ".DID): run velkcfg on a host packet that brings one";
  } else if (!copies.controlDat) {
    missing = "no copy of the host packet's CONTROL.DAT (" + base + ".CDT): run velkcfg";
  }
  // A missing copy is read as empty text, but nothing read from it reaches a message, since
  // `missing` then refuses each line.
  const common::DoorId door = common::ReadDoorId(copies.doorId.value_or(""));
  const common::ControlDat control = common::ReadControlDat(copies.controlDat.value_or(""));
  const std::string controlName = common::HubTakingControls(door).controlName;
  ControlQueue queue;
  int64_t number = 0;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\n', start);
    // A last line without a line end still counts; start then passes the size and ends the loop.
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view text = bytes.substr(start, end - start);
    start = end + 1;
    // Remarks and blank lines are counted too, so the number in a refusal is the line's place in
    // the file.
    ++number;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (common::IsControlRemark(text)) continue;
    common::ReadControl read = common::ReadControlLine(text);
    // The order matters: read.line is dereferenced only when no copy is missing and the line was
    // read without a refusal.
    std::string why = !missing.empty() ? missing : read.refusal;
    if (why.empty()) why = common::ControlRefusal(*read.line, door, control);
    if (!why.empty()) {
      // Kept without its line end, which QueueText puts back.
      queue.kept.emplace_back(text);
      queue.refusals.push_back(std::string(queueName) + " line " + common::DosNumber(number) +
                               " \"" + std::string(common::TrimDos(text)) + "\" not sent: " + why +
                               ".");
      continue;
    }
    // Each line sent adds one entry here and one to messages, so both lists stay in step.
    queue.sent.push_back(common::DosNumber(read.line->conference) + " " + read.line->subject);
    queue.messages.push_back(ControlMessage{read.line->conference, controlName, std::string(sysop),
                                            read.line->subject, when});
  }
  return queue;
}

std::string QueueText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Hashes a line of device, inode, size and modification time, then the bytes. Equal text in a file
// with another inode or time therefore gives another fingerprint.
std::string QueueFingerprint(std::string_view bytes, const platform::FileIdentity& identity) {
  Fingerprint print;
  const std::string id = "control queue " + std::to_string(identity.device) + " " +
                         std::to_string(identity.inode) + " " + std::to_string(identity.size) +
                         " " + std::to_string(identity.modifiedNanoseconds) + "\n";
  print.Update(id.data(), id.size());
  print.Update(bytes.data(), bytes.size());
  return print.Text();
}

}  // namespace velk::converter
