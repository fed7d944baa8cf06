// The bytes of a control message and its HEADERS.DAT section.
#include "converter/control_message.h"

#include "common/qwk_messages.h"
#include "converter/headers_writer.h"

namespace velk::converter {
namespace {

// Keeps the last two digits, zero-padded: 2025 gives "25", 7 gives "07". Taking the remainder
// first means the negation cannot overflow, even for the smallest int.
std::string TwoDigits(int v) {
  v %= 100;
  if (v < 0) v = -v;
  return std::string(1, static_cast<char>('0' + v / 10)) + static_cast<char>('0' + v % 10);
}

constexpr uint8_t kActive = 0xE1;
constexpr size_t kDateAt = 8, kTimeAt = 16, kSubjectAt = 71, kActiveAt = 122;

}  // namespace

std::string ControlMessageBlocks(const ControlMessage& m) {
  using common::kQwkBlockSize;
  common::MessageHeader h;
  // Blanks go in first, so a field not set below stays blank rather than holding stray bytes.
  h.bytes.fill(' ');
  h.SetNumberField(m.conference);
  const std::string date =
      TwoDigits(m.when.month) + "-" + TwoDigits(m.when.day) + "-" + TwoDigits(m.when.year);
  const std::string time = TwoDigits(m.when.hour) + ":" + TwoDigits(m.when.minute);
  common::WriteTextField(h.bytes.data() + kDateAt, 8, date);
  common::WriteTextField(h.bytes.data() + kTimeAt, 5, time);
  h.SetTo(m.to);
  h.SetFrom(m.from);
  common::WriteTextField(h.bytes.data() + kSubjectAt, common::MessageHeader::kNameWidth, m.subject);
  // The count includes the header block itself: one header and one text block make 2, and must
  // match what is returned.
  h.SetBlockCount(2);
  h.bytes[kActiveAt] = kActive;
  h.SetConference(common::Low16(m.conference));
  std::string out(reinterpret_cast<const char*>(h.bytes.data()), kQwkBlockSize);
  std::string text(kControlMessageText);
  text += static_cast<char>(kQwkLineEnd);
  // The text and its line end take 16 bytes, and blanks fill the rest. A longer text would be cut
  // here, so the block count stays true.
  text.resize(kQwkBlockSize, ' ');
  return out + text;
}

void AppendControlSection(std::string* out, int64_t repOffset, const ControlMessage& m) {
  AppendMadeSection(out, repOffset, HeaderNames{m.to, m.from, m.subject}, m.conference);
}

}  // namespace velk::converter
