// Indexing a HEADERS.DAT in one pass, and the line rules the index and
// the section writer share.
#include "converter/headers_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ascii.h"
#include "platform/dos_path.h"

namespace velk::converter {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimFront(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

std::string_view TrimBack(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

// Pieces read from the file at a time.
constexpr size_t kReadBytes = 64 * 1024;

}  // namespace

bool SameKey(std::string_view a, std::string_view b) { return platform::DosNameEquals(a, b); }

SectionLine SplitLine(std::string_view line) {
  SectionLine out;
  std::string_view rest = TrimFront(line);
  if (rest.empty()) return out;
  if (rest[0] == ';' || rest[0] == '!') {
    out.kind = SectionLine::kComment;
    return out;
  }
  if (rest[0] == '[') {
    out.kind = SectionLine::kName;
    return out;
  }
  // The first "=" or ":", in one pass.
  size_t sep = 0;
  while (sep < rest.size() && rest[sep] != '=' && rest[sep] != ':') ++sep;
  if (sep == rest.size()) {
    out.kind = SectionLine::kOther;
    return out;
  }
  out.kind = SectionLine::kKey;
  out.separator = rest[sep];
  out.key = TrimBack(rest.substr(0, sep));
  std::string_view value = TrimFront(rest.substr(sep + 1));
  out.valueAt = line.size() - value.size();
  if (out.separator == ':') {
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  } else {
    value = TrimBack(value);
  }
  out.value = value;
  return out;
}

std::string SectionName(int64_t offset) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char name[20];
  char* p = name + sizeof name;
  *--p = ']';
  auto v = static_cast<uint64_t>(offset);
  do {
    *--p = kDigits[v & 15];
    v >>= 4;
  } while (v != 0);
  *--p = '[';
  return std::string(p, static_cast<size_t>(name + sizeof name - p));
}

int64_t ParseSectionName(std::string_view name) {
  std::string_view digits = TrimBack(TrimFront(name));
  if (digits.empty()) return -1;
  uint64_t v = 0;
  for (char c : digits) {
    char l = platform::AsciiLower(c);
    int d = l >= '0' && l <= '9' ? l - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
    if (d < 0) return -1;
    // No message file reaches past 2^59 bytes: a larger name is none.
    if (v > (uint64_t{1} << 59)) return -1;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return static_cast<int64_t>(v);
}

bool ReadsTrue(std::string_view value) {
  std::string_view v = TrimBack(TrimFront(value));
  if (SameKey(v, "true") || SameKey(v, "yes") || SameKey(v, "on")) return true;
  // A number: its digits (after a sign) other than all zeros.
  size_t i = !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
  if (i == v.size()) return false;
  bool nonzero = false;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) nonzero = nonzero || v[i] != '0';
  return nonzero;
}

const HeaderSection* HeadersIndex::Find(int64_t offset) const {
  // Messages are looked up in file order: the one after the last found
  // is tried first.
  if (next_ < sections.size() && sections[next_].offset == offset) return &sections[next_++];
  auto it = std::lower_bound(sections.begin(), sections.end(), offset,
                             [](const HeaderSection& s, int64_t o) { return s.offset < o; });
  if (it == sections.end() || it->offset != offset) return nullptr;
  next_ = static_cast<size_t>(it - sections.begin()) + 1;
  return &*it;
}

namespace {

// Past the line end of every line from `p` on whose next line cannot
// matter (`matters` says which first bytes may): the start of the first
// line that may, with `*found` true, or `end` with `*found` false when the
// bytes end first. Looks at 16 bytes at a time where it can.
template <typename Matters>
const char* PassLines(const char* p, const char* end, Matters matters, bool* found) {
  *found = true;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - p >= 16; p += 16) {
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf)));
    while (mask != 0) {
      const char* next = p + std::countr_zero(mask) + 1;
      if (next == end || matters(*next)) return next;
      mask &= mask - 1;
    }
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n' && (p + 1 == end || matters(p[1]))) return p + 1;
  }
  *found = false;
  return end;
}

}  // namespace

void HeadersIndexer::Feed(const uint8_t* data, size_t n) {
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + n;
  // A line is kept only when its first byte may start a section's name or
  // its first Utf8 line; most lines are passed over unread, many at a time.
  auto matters = [this](char c) {
    bool utf8 = (c == 'u' || c == 'U') && inSection_ && named_ && !utf8Seen_;
    return c == '[' || c == ' ' || c == '\t' || utf8;
  };
  while (p < end) {
    if (head_.empty() && !skipping_) skipping_ = !matters(*p);
    if (skipping_) {
      bool found = false;
      const char* next = PassLines(p, end, matters, &found);
      position_ += next - p;
      p = next;
      if (found) {
        skipping_ = false;
        lineStart_ = position_;
      }
      continue;
    }
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = lf == nullptr ? end : lf + 1;
    if (head_.size() < kHeadBytes) {
      head_.append(p, std::min(static_cast<size_t>(stop - p), kHeadBytes - head_.size()));
    }
    position_ += stop - p;
    p = stop;
    if (lf != nullptr) LineDone();
  }
}

void HeadersIndexer::LineDone() {
  // Only a section's name and its first Utf8 line matter here: any other
  // line is passed by its first letter.
  size_t first = 0;
  while (first < head_.size() && (head_[first] == ' ' || head_[first] == '\t')) ++first;
  char c = first < head_.size() ? platform::AsciiLower(head_[first]) : '\0';
  if (c != '[' && (c != 'u' || utf8Seen_ || !inSection_ || !named_)) {
    head_.clear();
    lineStart_ = position_;
    return;
  }
  SectionLine line = SplitLine(head_);
  if (line.kind == SectionLine::kName) {
    if (inSection_ && named_) {
      current_.end = lineStart_;
      found_.push_back(current_);
    }
    inSection_ = true;
    // The name runs to the line's last "]"; a name too long for the kept
    // bytes is no offset either.
    std::string_view rest = TrimFront(head_);
    size_t close = rest.rfind(']');
    int64_t offset = close == std::string_view::npos || head_.size() >= kHeadBytes
                         ? -1
                         : ParseSectionName(rest.substr(1, close - 1));
    named_ = offset >= 0;
    if (!named_) ++index_.unnamed;
    current_ = HeaderSection{offset, position_, position_, false};
    utf8Seen_ = false;
  } else if (inSection_ && named_ && line.kind == SectionLine::kKey && !utf8Seen_ &&
             SameKey(line.key, "Utf8")) {
    utf8Seen_ = true;
    current_.utf8 = ReadsTrue(line.value);
  }
  head_.clear();
  lineStart_ = position_;
}

HeadersIndex HeadersIndexer::Finish() {
  if (position_ > lineStart_) LineDone();  // a last line without a line end
  if (inSection_ && named_) {
    current_.end = position_;
    found_.push_back(current_);
  }
  // By offset, a later section of an offset behind an earlier one; the last
  // one of each offset stays, thinned in place.
  // The hubs write them in order, which needs no sorting.
  std::vector<HeaderSection>& kept = found_;
  auto byOffset = [](const HeaderSection& a, const HeaderSection& b) {
    return a.offset < b.offset;
  };
  if (!std::is_sorted(kept.begin(), kept.end(), byOffset)) {
    std::stable_sort(kept.begin(), kept.end(), byOffset);
  }
  std::vector<std::pair<int64_t, int64_t>> replaced;  // file position of the later one, offset
  size_t n = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (n > 0 && kept[n - 1].offset == kept[i].offset) {
      replaced.emplace_back(kept[i].start, kept[i].offset);
      kept[n - 1] = kept[i];
    } else {
      kept[n++] = kept[i];
    }
  }
  kept.resize(n);
  index_.sections = std::move(kept);
  std::sort(replaced.begin(), replaced.end());
  for (const auto& r : replaced) index_.replaced.push_back(r.second);
  return std::move(index_);
}

bool IndexHeadersFile(platform::File& file, HeadersIndex* index) {
  HeadersIndexer indexer;
  std::vector<uint8_t> piece(kReadBytes);
  for (int64_t at = 0;;) {
    int64_t got = file.ReadAt(at, piece.data(), piece.size());
    if (got < 0) return false;
    if (got == 0) break;
    indexer.Feed(piece.data(), static_cast<size_t>(got));
    at += got;
  }
  *index = indexer.Finish();
  return true;
}

}  // namespace velk::converter
