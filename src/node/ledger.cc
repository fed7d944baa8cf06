/*
 * Recognises packets by the hash of their bytes, kept as a header line followed by fixed-width
 * text lines. Fingerprint supplies the key, Load fills the list in memory, Has searches it, and
 * Add appends to it and rewrites the whole file. Load must run before Add, or the entries on disk
 * are replaced by the new one alone.
 */
#include "node/ledger.h"

#include <cstdio>
#include <memory>

#include "common/config.h"
#include "converter/fingerprint.h"

namespace velk::node {
namespace {

constexpr std::string_view kHeader = "velk-node ledger 1";
constexpr size_t kDigits = 32;

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "FINGERPRINT K YYYY-MM-DD HH:MM:SS"
bool IsEntry(std::string_view line) {
  // 32 + 3 + 19 makes 54 characters; testing the length first keeps the indexing in range. The
  // time stamp is held to its length alone, since Has compares only the digits.
  return line.size() == kDigits + 3 + 19 && IsHex(line.substr(0, kDigits)) &&
         line[kDigits] == ' ' && (line[kDigits + 1] == 'H' || line[kDigits + 1] == 'N') &&
         line[kDigits + 2] == ' ';
}

}  // namespace

std::string Fingerprint(platform::File& file) {
  converter::Fingerprint hash;
  std::vector<char> buffer(1 << 16);
  for (int64_t at = 0;;) {
    int64_t n = file.ReadAt(at, buffer.data(), buffer.size());
    // An empty result matches no entry, because Has wants 32 digits.
    if (n < 0) return "";
    if (n == 0) break;
    hash.Update(buffer.data(), static_cast<size_t>(n));
    at += n;
  }
  return hash.Text().substr(converter::kFingerprintPrefix.size());
}

void Ledger::Load(platform::Disk& disk, bool* damaged) {
  lines_.clear();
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
    // Add ends each line with a newline, so a last line without one was not fully written.
    if (end == std::string::npos) {
      *damaged = true;  // cut short
      break;
    }
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    if (first ? line != kHeader : !IsEntry(line)) {
      *damaged = true;
      break;
    }
    if (!first) lines_.emplace_back(line);
    first = false;
  }
  if (first) *damaged = true;  // no header
  if (*damaged) lines_.clear();
}

bool Ledger::Has(std::string_view fingerprint) const {
  if (fingerprint.size() != kDigits) return false;
  for (const std::string& l : lines_) {
    if (std::string_view(l).substr(0, kDigits) == fingerprint) return true;
  }
  return false;
}

// The fingerprint must have its 32 digits, or the next Load finds a bad line and drops the whole
// list.
bool Ledger::Add(platform::Disk& disk, const std::string& fingerprint, char kind,
                 const platform::LocalTime& t) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, " %c %04d-%02d-%02d %02d:%02d:%02d", kind, t.year, t.month,
                t.day, t.hour, t.minute, t.second);
  lines_.push_back(fingerprint + stamp);
  // At 1001 entries the first one, the oldest, goes.
  if (lines_.size() > kLedgerEntries) {
    lines_.erase(lines_.begin(), lines_.end() - static_cast<ptrdiff_t>(kLedgerEntries));
  }
  std::string text = std::string(kHeader) + "\n";
  for (const std::string& l : lines_) text += l + "\n";
  return disk.ReplaceFile(kLedgerName, text);
}

}  // namespace velk::node
