// The sections of a REP's HEADERS.DAT, carried or made.
#include "converter/headers_writer.h"

#include <algorithm>
#include <optional>

#include "common/dos_text.h"
#include "common/qwk_messages.h"

namespace velk::converter {
namespace {

using Header = common::MessageHeader;

constexpr std::string_view kLineEnd = "\r\n";
// What is buffered before it is written.
constexpr size_t kWriteBytes = 64 * 1024;

std::string_view Field(const uint8_t* header, size_t at, size_t width) {
  std::string_view s(reinterpret_cast<const char*>(header + at), width);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A whole decimal number, a sign allowed; none for anything else.
std::optional<int64_t> WholeNumber(std::string_view v) {
  size_t i = !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
  if (i == v.size() || v.size() - i > 12) return std::nullopt;
  int64_t n = 0;
  for (size_t j = i; j < v.size(); ++j) {
    if (v[j] < '0' || v[j] > '9') return std::nullopt;
    n = n * 10 + (v[j] - '0');
  }
  return v[0] == '-' ? -n : n;
}

// False for a line that goes out as it is: a key line whose key is none
// of those rewritten or dropped (told apart by their lengths, 2, 4, 6, 10
// and 13), or a line without a separator that is no blank or comment line.
// Most lines of a section are such, and are passed without being split.
bool MayBeRewritten(std::string_view line) {
  size_t lead = 0;
  while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
  if (lead == line.size() || line[lead] == ';' || line[lead] == '!') return true;
  size_t sep = lead;
  while (sep < line.size() && line[sep] != '=' && line[sep] != ':') ++sep;
  if (sep == line.size()) return static_cast<uint8_t>(line[lead]) <= ' ';  // blanks only
  size_t keyEnd = sep;
  while (keyEnd > lead && (line[keyEnd - 1] == ' ' || line[keyEnd - 1] == '\t')) --keyEnd;
  switch (keyEnd - lead) {
    case 2:
    case 4:
    case 6:
    case 10:
    case 13:
      return true;
    default:
      return false;
  }
}

void AppendLine(std::string* out, std::string_view line) {
  out->append(line);
  out->append(kLineEnd);
}

// A key and a value from a header's field as one line: a line end or NUL
// byte in the field (any byte may stand there) becomes a blank, so the
// field can neither end its line nor start a section of its own.
void AppendValue(std::string* out, std::string_view key, std::string_view value) {
  out->append(key);
  const size_t at = out->size();
  out->append(value);
  for (size_t i = at; i < out->size(); ++i) {
    char& c = (*out)[i];
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  while (out->size() > at && out->back() == ' ') out->pop_back();
  out->append(kLineEnd);
}

void AppendConference(std::string* out, int64_t conference) {
  out->append("Conference: ").append(common::DosNumber(conference));
  out->append(kLineEnd).append(kLineEnd);  // and the blank line between sections
}

}  // namespace

HeaderNames NamesOf(const uint8_t* header) {
  return {Field(header, Header::kToAt, Header::kNameWidth),
          Field(header, Header::kFromAt, Header::kNameWidth), Field(header, 71, 25)};
}

void AppendAdded(std::string* out, const AddedLines* added, bool messageId, bool whenWritten) {
  if (added == nullptr) return;
  if (!messageId && !added->messageId.empty()) {
    out->append("Message-ID: ").append(added->messageId).append(kLineEnd);
  }
  if (!whenWritten && !added->whenWritten.empty()) {
    out->append("WhenWritten: ").append(added->whenWritten).append(kLineEnd);
  }
}

void AppendMadeSection(std::string* out, int64_t repOffset, const HeaderNames& names,
                       int64_t conference, const AddedLines* added) {
  // "=" values are read as they stand, blanks around them cut; a ":" value
  // would have its backslashes read as escapes.
  AppendLine(out, SectionName(repOffset));
  AppendLine(out, "Utf8 = false");
  AppendValue(out, "To = ", names.to);
  AppendValue(out, "Sender = ", names.from);
  AppendValue(out, "Subject = ", names.subject);
  AppendAdded(out, added, false, false);
  AppendConference(out, conference);
}

bool AppendCarriedSection(std::string* out, int64_t repOffset, std::string_view lines,
                          int16_t sourceConference, int64_t repConference, const WalkRules& rules,
                          const AddedLines* added) {
  const size_t mark = out->size();
  AppendLine(out, SectionName(repOffset));
  const size_t utf8At = out->size();
  bool utf8 = false, conference = false, messageId = false, whenWritten = false;
  LineReader reader(lines);
  for (std::string_view line; reader.Next(&line);) {
    // The keys of the lines `added` may give, noted where they are met.
    auto note = [&](std::string_view key) {
      messageId = messageId || SameKey(key, "Message-ID");
      whenWritten = whenWritten || SameKey(key, "WhenWritten");
    };
    if (!MayBeRewritten(line)) {
      if (added != nullptr) note(SplitLine(line).key);
      AppendLine(out, line);
      continue;
    }
    SectionLine split = SplitLine(line);
    if (split.kind == SectionLine::kBlank || split.kind == SectionLine::kComment) continue;
    if (split.kind != SectionLine::kKey) {
      AppendLine(out, line);
      continue;
    }
    if (SameKey(split.key, "Conference")) {
      // The first one is the one a reader takes.
      if (!conference && WholeNumber(split.value) != sourceConference) {
        out->resize(mark);
        return false;
      }
      conference = true;
      continue;
    }
    if (SameKey(split.key, "Utf8")) {
      if (!utf8) {
        utf8 = true;
        std::string first(line);
        first.append(kLineEnd);
        out->insert(utf8At, first);
      }
      continue;
    }
    if (!rules.inbound && SameKey(split.key, "SenderNetAddr")) continue;  // a route from a leaf
    bool sender = SameKey(split.key, "Sender");
    bool from = SameKey(split.key, "From");
    const bool to = !sender && !from && SameKey(split.key, "To");
    if (sender || from || to) {
      const bool mail = sourceConference == 0 && repConference == 0;
      std::string value(RewriteName(split.value, rules, to, mail));
      size_t keyAt = line.find_first_not_of(" \t");
      std::string rewritten(line.substr(0, split.valueAt));
      // "From" is what one reader writes for what the others call Sender.
      if (from) rewritten.replace(keyAt, 4, "Sender");
      rewritten += value;
      rewritten += line.substr(split.valueAt + split.value.size());
      AppendLine(out, rewritten);
      continue;
    }
    note(split.key);
    AppendLine(out, line);
  }
  if (!utf8) out->insert(utf8At, std::string("Utf8 = false").append(kLineEnd));
  AppendAdded(out, added, messageId, whenWritten);
  AppendConference(out, repConference);
  return true;
}

SectionSender SenderOfSection(int64_t offset, std::string_view lines) {
  SectionSender s;
  s.offset = offset;
  bool named = false;
  LineReader reader(lines);
  for (std::string_view line; reader.Next(&line);) {
    SectionLine split = SplitLine(line);
    if (split.kind != SectionLine::kKey) continue;
    if (!named && (SameKey(split.key, "Sender") || SameKey(split.key, "From"))) {
      named = true;
      s.name = std::string(TrimName(split.value));
    } else if (!s.hasNetAddr && SameKey(split.key, "SenderNetAddr")) {
      s.hasNetAddr = true;
      s.netAddr = std::string(TrimName(split.value));
    }
  }
  return s;
}

SectionWriter::SectionWriter(platform::File* source, const HeadersIndex* index, platform::File& out,
                             int64_t at, bool lineEndFirst, const WalkRules& rules)
    : source_(source), index_(index), out_(out), at_(at), rules_(rules) {
  if (lineEndFirst) buffer_.append(kLineEnd);
}

void SectionWriter::Flush(bool always) {
  if (buffer_.empty() || (!always && buffer_.size() < kWriteBytes)) return;
  // Straight from the buffer, which is filled anew only after the write.
  const platform::ByteRange range{buffer_.data(), buffer_.size()};
  if (!writeFailed_ && !out_.WriteRangesAt(at_, {&range, 1})) writeFailed_ = true;
  at_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
}

void SectionWriter::Earlier(int64_t repOffset, const uint8_t* header) {
  common::HeaderView h(const_cast<uint8_t*>(header));
  AppendMadeSection(&buffer_, repOffset, NamesOf(header), h.NumberField());
  ++earlier_;
  Flush(false);
}

void SectionWriter::Crossed(int64_t sourceOffset, int64_t repOffset, int16_t sourceConference,
                            int64_t repConference, const uint8_t* header, const AddedLines* added) {
  const HeaderSection* s = index_ != nullptr ? index_->Find(sourceOffset) : nullptr;
  bool carried = false;
  if (s != nullptr) {
    ++used_;
    int64_t length = s->end - s->start;
    if (length > kLongestSection) {
      tooLong_.push_back(sourceOffset);
    } else {
      section_.resize(static_cast<size_t>(length));
      int64_t got = source_->ReadAt(s->start, section_.data(), section_.size());
      if (got != length) {
        readFailed_ = true;
        return;
      }
      carried = AppendCarriedSection(&buffer_, repOffset, section_, sourceConference, repConference,
                                     rules_, added);
      if (!carried) mismatched_.push_back(sourceOffset);
      if (carried && rules_.inbound && sourceConference == 0 && repConference == 0) {
        senders_.push_back(SenderOfSection(sourceOffset, section_));
      }
    }
  }
  if (carried) {
    ++carried_;
  } else {
    AppendMadeSection(&buffer_, repOffset, NamesOf(header), repConference, added);
    ++made_;
  }
  Flush(false);
}

void SectionWriter::Append(std::string_view section) {
  buffer_.append(section);
  Flush(false);
}

bool SectionWriter::Finish() {
  Flush(true);
  return !writeFailed_;
}

int64_t SectionWriter::dropped() const {
  return index_ == nullptr ? 0 : static_cast<int64_t>(index_->sections.size()) - used_;
}

}  // namespace velk::converter
