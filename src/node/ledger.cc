/*
 * Keeps the list of packets already converted, in memory and as a text file that Load reads and
 * Add rewrites whole. Load comes first, since Add writes out just what memory holds. MayHold rules
 * a packet out by its message file's size alone; where it cannot, the fingerprint given to Has
 * decides. A size travels on a second line shaped like an entry, and Load joins the two again by
 * their equal kind and time.
 */
#include "node/ledger.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/config.h"
#include "common/fingerprint.h"

namespace velk::node {
namespace {

constexpr std::string_view kHeader = "velk-node ledger 1";
constexpr size_t kDigits = 32;

// Lower case only, and an empty text passes; IsEntry fixes the length itself.
bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "FINGERPRINT K YYYY-MM-DD HH:MM:SS"
bool IsEntry(std::string_view line) {
  // 54 characters in all: 32 digits, blank, kind, blank, and 19 for the time, whose own characters
  // are not looked at.
  return line.size() == kDigits + 3 + 19 && IsHex(line.substr(0, kDigits)) &&
         line[kDigits] == ' ' && (line[kDigits + 1] == 'H' || line[kDigits + 1] == 'N') &&
         line[kDigits + 2] == ' ';
}

// A size line: sixteen zero digits, then the size in sixteen hexadecimal
// digits, where a fingerprint stands; the same kind and time as its entry.
// A line older velk-nodes take as an entry that no packet matches.
constexpr std::string_view kSizeMark = "0000000000000000";

// A size of 1500 becomes sixteen zeros and then "00000000000005dc". The buffer holds 16 digits and
// the closing null.
std::string SizeLine(int64_t size, std::string_view stamp) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(size));
  return std::string(kSizeMark) + digits + std::string(stamp);
}

// Expects a line IsEntry has passed, as the digits are not checked here. Gives -1 for an ordinary
// entry, and for a number beyond int64_t, which Load then keeps as an entry.
int64_t SizeOf(std::string_view line) {
  if (!line.starts_with(kSizeMark)) return -1;
  uint64_t n = 0;
  for (char c : line.substr(kSizeMark.size(), kDigits - kSizeMark.size())) {
    n = n * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return n > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(n);
}

}  // namespace

std::string Fingerprint(platform::File& file) {
  std::optional<std::string> text = common::FingerprintFile(file);
  return text ? text->substr(common::kFingerprintPrefix.size()) : "";
}

void Ledger::Load(platform::Disk& disk, bool* damaged) {
  entries_.clear();
  *damaged = false;
  if (!disk.FileExists(kLedgerName, platform::Links::kRefuse)) {
    *damaged = disk.FileExists(kLedgerName);  // a link in its place
    return;
  }
  std::string text;
  if (!common::ReadWholeFile(disk, kLedgerName, &text)) {
    *damaged = true;
    return;
  }
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      *damaged = true;  // cut short
      break;
    }
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    // The first line is held against the header, each later one against the entry form.
    if (first ? line != kHeader : !IsEntry(line)) {
      *damaged = true;
      break;
    }
    if (!first) {
      int64_t size = SizeOf(line);
      Entry* last = entries_.empty() ? nullptr : &entries_.back();
      // A size line goes with the entry it follows; alone it tells nothing.
      if (size >= 0 && last && last->sizeLine.empty() &&
          line.substr(kDigits) == std::string_view(last->line).substr(kDigits)) {
        // Taken only when kind and time equal the entry's and it has no size yet; other size lines
        // are dropped without counting as damage.
        last->sizeLine = line;
        last->size = size;
      } else if (size < 0) {
        entries_.push_back({std::string(line), "", -1});
      }
    }
    first = false;
  }
  if (first) *damaged = true;  // no header
  // All or nothing: entries read before the damage go too.
  if (*damaged) entries_.clear();
}

bool Ledger::Has(std::string_view fingerprint) const {
  if (fingerprint.size() != kDigits) return false;
  for (const Entry& e : entries_) {
    if (std::string_view(e.line).substr(0, kDigits) == fingerprint) return true;
  }
  return false;
}

// With sizes 1500 and 2048 on record, 900 gives false and 1500 true. One entry without a size
// makes the answer true for every packet.
bool Ledger::MayHold(int64_t memberSize) const {
  if (memberSize < 0) return !entries_.empty();
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.size < 0 || e.size == memberSize; });
}

// `fingerprint` must be 32 lower-case hexadecimal digits and `kind` H or N, or the next Load takes
// the whole ledger as damaged. When writing fails, the entry still stays in memory.
bool Ledger::Add(platform::Disk& disk, const std::string& fingerprint, char kind,
                 const platform::LocalTime& t, int64_t memberSize) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, " %c %04d-%02d-%02d %02d:%02d:%02d", kind, t.year, t.month,
                t.day, t.hour, t.minute, t.second);
  // Both lines get the same stamp, which Load needs to pair them.
  entries_.push_back({fingerprint + stamp, memberSize < 0 ? "" : SizeLine(memberSize, stamp),
                      memberSize < 0 ? -1 : memberSize});
  // Drops from the front, where the oldest stand. Size lines do not count, so a full file can have
  // 2001 lines, header included.
  if (entries_.size() > kLedgerEntries) {
    entries_.erase(entries_.begin(), entries_.end() - static_cast<ptrdiff_t>(kLedgerEntries));
  }
  std::string text = std::string(kHeader) + "\n";
  for (const Entry& e : entries_) {
    text += e.line + "\n";
    if (!e.sizeLine.empty()) text += e.sizeLine + "\n";
  }
  return disk.ReplaceFile(kLedgerName, text);
}

}  // namespace velk::node
