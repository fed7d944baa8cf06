// The rules of one message, apart from the walk's files and buffers.
#include "converter/message_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/dos_text.h"
#include "platform/ascii.h"
#include "platform/cp437.h"

namespace velk::converter {
namespace {

using common::kQwkBlockSize;
using Header = common::MessageHeader;

// The trimming of trailing blanks looks at most at the last this many
// blocks of a text, as the walk always has.
constexpr int64_t kTrimBlocks = 32;
constexpr std::string_view kMark = " \xFE ";  // blank, 254, blank
// A code page 437 byte is at most three bytes of UTF-8.
constexpr size_t kUtf8Growth = 3;
constexpr std::array<uint8_t, kQwkBlockSize> kBlankBlock = [] {
  std::array<uint8_t, kQwkBlockSize> blanks{};
  blanks.fill(' ');
  return blanks;
}();

bool IsBlankByte(uint8_t b) { return b == ' ' || b == '\0'; }

// "@" in front of a name inbound (its last byte lost), taken off outbound.
void ApplySwitchG(std::span<uint8_t, Header::kNameWidth> name, bool inbound) {
  if (inbound && name[0] != '@') {
    std::memmove(name.data() + 1, name.data(), name.size() - 1);
    name[0] = '@';
  } else if (!inbound && name[0] == '@') {
    std::memmove(name.data(), name.data() + 1, name.size() - 1);
    name[name.size() - 1] = ' ';
  }
}

void PutSysop(std::span<uint8_t, Header::kNameWidth> name, std::string_view sysop) {
  if (IsSysop(name)) common::WriteTextField(name.data(), name.size(), sysop);
}

}  // namespace

// The line end followed by "---" anywhere in the bytes. Texts hold far
// fewer "-" than line ends, so the search looks for the dashes.
bool HasTearMark(const uint8_t* p, size_t n, uint8_t lineEnd) {
  if (n < 4) return false;
  const uint8_t* q = p + 1;
  const uint8_t* last = p + n - 3;  // the last place the dashes can start
  while (q <= last) {
    const void* hit = std::memchr(q, '-', static_cast<size_t>(last - q) + 1);
    if (hit == nullptr) return false;
    q = static_cast<const uint8_t*>(hit);
    if (q[-1] == lineEnd && q[1] == '-' && q[2] == '-') return true;
    ++q;
  }
  return false;
}

// The end of text[from, to) without its trailing blanks, looked at 16 or
// eight bytes at a time: texts end in the blank fill of a block.
// `allSpaces` tells whether every blank taken off was a space (none a NUL
// byte).
size_t TrimBlanks(const uint8_t* text, size_t from, size_t to, bool* allSpaces) {
  constexpr uint64_t kSpaces = 0x2020202020202020;
  bool spaces = true;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i zero = _mm_setzero_si128();
  while (to >= from + 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + to - 16));
    auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    auto blanks = nuls | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, space)));
    if (blanks != 0xFFFF) {
      // Bit i stands for byte i: the highest clear bit is the last byte kept.
      unsigned last = static_cast<unsigned>(std::bit_width(~blanks & 0xFFFFu)) - 1;
      *allSpaces = spaces && (nuls >> (last + 1)) == 0;
      return to - 16 + last + 1;
    }
    spaces = spaces && nuls == 0;
    to -= 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (to >= from + 8) {
      uint64_t word;
      std::memcpy(&word, text + to - 8, 8);
      // Blank and NUL are the bytes that are 0 without bit 5.
      uint64_t marks = word & ~kSpaces;
      if (marks != 0) {
        // The highest marked byte is the last one kept.
        size_t last = static_cast<size_t>(63 - std::countl_zero(marks)) / 8;
        for (size_t i = last + 1; i < 8; ++i) spaces = spaces && text[to - 8 + i] == ' ';
        *allSpaces = spaces;
        return to - 8 + last + 1;
      }
      spaces = spaces && word == kSpaces;
      to -= 8;
    }
  }
  while (to > from && IsBlankByte(text[to - 1])) {
    spaces = spaces && text[to - 1] == ' ';
    --to;
  }
  *allSpaces = spaces;
  return to;
}

bool IsSysop(std::span<const uint8_t, Header::kNameWidth> name) {
  static constexpr char kSysop[] = "SYSOP";
  for (size_t i = 0; i < 5; ++i) {
    if (platform::AsciiUpper(static_cast<char>(name[i])) != kSysop[i]) return false;
  }
  for (size_t i = 5; i < name.size(); ++i) {
    if (!IsBlankByte(name[i])) return false;
  }
  return true;
}

std::string RewriteName(std::string_view name, const WalkRules& rules, bool to, bool mail) {
  if (to && mail) {
    std::string out(name);
    // Outbound the gateway mark goes first: it is no address.
    if (rules.switchG && !rules.inbound && !out.empty() && out[0] == '@') out.erase(out.begin());
    MailTo decided = DecideMailTo(out, rules.inbound, rules.mail, 0);
    if (decided.changed) out = decided.to;
    if (rules.switchG && rules.inbound && (out.empty() || out[0] != '@'))
      out.insert(out.begin(), '@');
    return out;
  }
  std::string_view bare = name;
  while (!bare.empty() && IsBlankByte(static_cast<uint8_t>(bare.back()))) bare.remove_suffix(1);
  std::string out(name);
  if (bare.size() == 5) {
    std::array<uint8_t, Header::kNameWidth> field;
    field.fill(' ');
    std::memcpy(field.data(), bare.data(), bare.size());
    if (IsSysop(field)) out = rules.sysopName;
  }
  if (rules.switchG) {
    if (rules.inbound && (out.empty() || out[0] != '@')) {
      out.insert(out.begin(), '@');
    } else if (!rules.inbound && !out.empty() && out[0] == '@') {
      out.erase(out.begin());
    }
  }
  return out;
}

uint8_t PublicStatus(uint8_t status) {
  constexpr std::string_view kToBlank = "*~%!$";
  return kToBlank.find(static_cast<char>(status)) != std::string_view::npos ? ' ' : '-';
}

ConferencePlans::ConferencePlans(const WalkRules& rules) : rules_(rules) {
  const common::ConferenceMap& map = *rules.conferences;
  const auto& entries = map.entries;
  // Sorted by number, as many as the lines (a table of every number would
  // cost a one-message run more than its messages); the first line in file
  // order wins.
  firstPosition_.reserve(map.ConferenceCount());
  for (size_t i = 1; i <= map.ConferenceCount(); ++i) {
    int16_t searched = rules.inbound ? entries[i].HostConference : entries[i].NodeConference;
    firstPosition_.emplace_back(static_cast<uint16_t>(searched), static_cast<uint32_t>(i));
  }
  std::stable_sort(firstPosition_.begin(), firstPosition_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  firstPosition_.erase(std::unique(firstPosition_.begin(), firstPosition_.end(),
                                   [](const auto& a, const auto& b) { return a.first == b.first; }),
                       firstPosition_.end());
  size_t longest = rules.defaultTagline.size();
  for (const common::ConferenceEntry& e : entries) {
    longest = std::max({longest, e.NodeConfTagline.size(), e.HostConfTagline.size()});
  }
  // Line ends, marks, "--- VELK ", the version, the tagline and the blank
  // fill of the last block; the marks, version and tagline of a UTF-8 text
  // may take up to three times their bytes.
  size_t growth = rules.utf8Messages.empty() ? 1 : kUtf8Growth;
  longestClosing_ =
      16 + (kMark.size() * 2 + rules.version.size() + longest) * growth + kQwkBlockSize;
}

ConferencePlan ConferencePlans::Plan(int16_t conference) const {
  const common::ConferenceMap& map = *rules_.conferences;
  ConferencePlan plan;
  plan.qwkConference = conference;
  const uint16_t searched = static_cast<uint16_t>(conference);
  auto at = std::lower_bound(firstPosition_.begin(), firstPosition_.end(), searched,
                             [](const auto& entry, uint16_t n) { return entry.first < n; });
  uint32_t found = at != firstPosition_.end() && at->first == searched ? at->second : 0;
  // The net-status flag is the one of the line's position; an unpaired
  // conference asks the one past the last line.
  size_t position = found == 0 ? map.ConferenceCount() + 1 : found;
  plan.netStatus = !rules_.inbound || (rules_.netStatus != nullptr &&
                                       rules_.netStatus->IsSet(static_cast<int64_t>(position)));
  if (found == 0) return plan;
  const common::ConferenceEntry& e = map.entries[found];
  plan.repConference = rules_.inbound ? e.NodeConference : e.HostConference;
  plan.mail = conference == 0 && plan.repConference == 0;
  plan.privateRule = e.PrivateRule == "N"   ? PrivateRule::kRefuse
                     : e.PrivateRule == "C" ? PrivateRule::kMakePublic
                                            : PrivateRule::kKeep;
  common::WriteNumericField(plan.numberField, sizeof plan.numberField, plan.repConference);
  const std::string& own = rules_.inbound ? e.HostConfTagline : e.NodeConfTagline;
  plan.tagline = own.empty() ? std::string_view(rules_.defaultTagline) : std::string_view(own);
  plan.closingPlain = Closing(plan.tagline, false, false);
  plan.closingTear = Closing(plan.tagline, true, false);
  if (!rules_.utf8Messages.empty()) {
    plan.closingPlainUtf8 = Closing(plan.tagline, false, true);
    plan.closingTearUtf8 = Closing(plan.tagline, true, true);
  }
  return plan;
}

// The closing lines behind a text's last line end: "--- VELK " and the
// version, or only " \xFE VELK " and the version behind a tear line of the
// text's own, then the tagline's line; each line ended. The version and
// the tagline are code page 437, written as UTF-8 for a UTF-8 text.
std::string ConferencePlans::Closing(std::string_view tagline, bool tear, bool utf8) const {
  const char lineEnd = static_cast<char>(utf8 ? kUtf8LineEnd : kQwkLineEnd);
  auto text = [utf8](std::string_view cp437) {
    return utf8 ? platform::Cp437ToUtf8(cp437) : std::string(cp437);
  };
  std::string lines = text(tear ? kMark : std::string_view("--- "));
  lines += "VELK ";
  lines += text(rules_.version);
  if (!tagline.empty()) {
    if (!tear) lines += lineEnd;
    lines += text(kMark);
    lines += text(tagline);
  }
  // A tagline that ends in a line end of its own gets no second one.
  if (lines.back() != lineEnd) lines += lineEnd;
  return lines;
}

bool MailPaired(const common::ConferenceMap& map, bool inbound) {
  for (size_t i = 1; i <= map.ConferenceCount(); ++i) {
    const common::ConferenceEntry& e = map.entries[i];
    if ((inbound ? e.HostConference : e.NodeConference) != 0) continue;
    return (inbound ? e.NodeConference : e.HostConference) == 0;
  }
  return false;
}

Fate DecideFate(const ConferencePlan& plan, uint8_t status, int64_t blocks, bool netmail) {
  // Hubs put each vote into the message file as a header of its own.
  if (status == 'V' && blocks == 1) return Fate::kVote;
  if (!plan.netStatus) return Fate::kNoNetStatus;
  if (plan.repConference == -1) return Fate::kNoConference;
  if (common::IsPrivateStatus(status) && plan.privateRule == PrivateRule::kRefuse) {
    return Fate::kPrivateRefused;
  }
  if (netmail && plan.mail) return Fate::kNetmail;
  return Fate::kCrosses;
}

MailTo RewriteHeader(common::HeaderView h, const ConferencePlan& plan, const WalkRules& rules) {
  if (common::IsPrivateStatus(h.Status()) && plan.privateRule == PrivateRule::kMakePublic) {
    h.SetStatus(PublicStatus(h.Status()));
  }
  std::memcpy(h.NumberBytes().data(), plan.numberField, sizeof plan.numberField);
  h.SetConference(static_cast<int16_t>(plan.repConference));
  PutSysop(h.FromBytes(), rules.sysopName);
  MailTo mail;
  auto decide = [&] {
    auto field = h.ToBytes();
    mail = DecideMailTo({reinterpret_cast<const char*>(field.data()), field.size()}, rules.inbound,
                        rules.mail, field.size());
    if (mail.changed) common::WriteTextField(field.data(), field.size(), mail.to);
  };
  if (!plan.mail) {
    PutSysop(h.ToBytes(), rules.sysopName);
  } else if (rules.inbound) {
    decide();
  }
  if (rules.switchG) {
    ApplySwitchG(h.FromBytes(), rules.inbound);
    ApplySwitchG(h.ToBytes(), rules.inbound);
  }
  if (plan.mail && !rules.inbound) decide();
  return mail;
}

TextClosing CloseText(const uint8_t* text, int64_t textBlocks, uint8_t tagMark,
                      const ConferencePlan& plan, bool switchNT, bool utf8, size_t lead) {
  TextClosing c;
  const size_t length = static_cast<size_t>(textBlocks * kQwkBlockSize);
  c.kept = length;
  c.lead = lead;
  if (switchNT) {
    // The text stays whole; only what was put in front needs a fill.
    if (lead % kQwkBlockSize != 0) c.closing = kQwkBlockSize - lead % kQwkBlockSize;
    c.allSpaces = true;
    return c;
  }
  c.lineEndByte = utf8 ? kUtf8LineEnd : kQwkLineEnd;
  bool tear = HasTearMark(text, length, c.lineEndByte);
  int64_t tailBlocks = textBlocks == 0 ? 0 : (textBlocks - 1) % kTrimBlocks + 1;
  size_t tailStart = length - static_cast<size_t>(tailBlocks * kQwkBlockSize);
  c.kept = TrimBlanks(text, tailStart, length, &c.allSpaces);
  c.lineEnd = c.kept == tailStart || text[c.kept - 1] != c.lineEndByte;
  if (tagMark != '*') {
    if (utf8) {
      c.lines = tear ? &plan.closingTearUtf8 : &plan.closingPlainUtf8;
    } else {
      c.lines = tear ? &plan.closingTear : &plan.closingPlain;
    }
    c.tags = !plan.tagline.empty();
  }
  c.bare = (c.lineEnd ? 1 : 0) + (c.lines != nullptr ? c.lines->size() : 0);
  size_t used = (lead + c.kept - tailStart + c.bare) % kQwkBlockSize;
  c.closing = c.bare + (used != 0 ? kQwkBlockSize - used : 0);
  return c;
}

void WriteClosing(uint8_t* out, const TextClosing& c, bool fillThere) {
  if (c.lineEnd) out[0] = c.lineEndByte;
  if (c.lines != nullptr) std::memcpy(out + (c.lineEnd ? 1 : 0), c.lines->data(), c.lines->size());
  if (fillThere) {
    if (!c.allSpaces) std::memset(out + c.bare, ' ', c.closing - c.bare);
  } else {
    // A whole blank block (a fixed size is a few stores): `out` has room.
    std::memcpy(out + c.bare, kBlankBlock.data(), kBlankBlock.size());
  }
}

}  // namespace velk::converter
