#include "common/run_counts.h"

#include <algorithm>
#include <charconv>

#include "common/config.h"
#include "common/fingerprint.h"

namespace velk::common {
namespace {

constexpr std::string_view kHeader = "VELKCNT 1";
constexpr size_t kDigits = 32;

bool IsHex(std::string_view s) {
  return s.size() == kDigits && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The next blank-ended word of `line`, taken off it.
std::string_view Word(std::string_view& line) {
  size_t blank = line.find(' ');
  std::string_view w = line.substr(0, blank);
  line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  return w;
}

template <typename T>
bool Number(std::string_view& line, T* out) {
  std::string_view w = Word(line);
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), *out);
  return !w.empty() && ec == std::errc() && end == w.data() + w.size();
}

// "K DEVICE INODE SIZE MTIME MESSAGES [FINGERPRINT] PATH"
std::optional<PacketCount> ParseLine(std::string_view line) {
  PacketCount c;
  std::string_view kind = Word(line);
  if (kind != "Q" && kind != "R") return std::nullopt;
  c.kind = kind[0];
  if (!Number(line, &c.identity.device) || !Number(line, &c.identity.inode) ||
      !Number(line, &c.identity.size) || !Number(line, &c.identity.modifiedNanoseconds) ||
      !Number(line, &c.messages) || c.messages < 0 || c.identity.size < 0) {
    return std::nullopt;
  }
  if (c.kind == 'Q') {
    c.fingerprint = std::string(Word(line));
    if (!IsHex(c.fingerprint)) return std::nullopt;
  }
  if (line.empty()) return std::nullopt;
  c.path = std::string(line);
  return c;
}

void Put(RunCounts* counts, PacketCount entry) {
  std::erase_if(counts->entries,
                [&](const PacketCount& c) { return c.kind == entry.kind && c.path == entry.path; });
  counts->entries.push_back(std::move(entry));
  if (counts->entries.size() > kCountsKept) {
    counts->entries.erase(counts->entries.begin(),
                          counts->entries.end() - static_cast<ptrdiff_t>(kCountsKept));
  }
}

}  // namespace

std::string RunCountsText(const RunCounts& counts) {
  std::string text = std::string(kHeader) + "\n";
  for (const PacketCount& c : counts.entries) {
    const platform::FileIdentity& id = c.identity;
    text += std::string(1, c.kind) + " " + std::to_string(id.device) + " " +
            std::to_string(id.inode) + " " + std::to_string(id.size) + " " +
            std::to_string(id.modifiedNanoseconds) + " " + std::to_string(c.messages) + " " +
            (c.kind == 'Q' ? c.fingerprint + " " : "") + c.path + "\n";
  }
  return text;
}

RunCounts ParseRunCounts(std::string_view text) {
  RunCounts counts;
  size_t end = text.find('\n');
  if (end == std::string_view::npos || text.substr(0, end) != kHeader) return counts;
  for (size_t pos = end + 1; pos < text.size(); pos = end + 1) {
    end = text.find('\n', pos);
    if (end == std::string_view::npos) break;  // cut short
    if (std::optional<PacketCount> c = ParseLine(text.substr(pos, end - pos))) {
      Put(&counts, std::move(*c));
    }
  }
  return counts;
}

RunCounts LoadRunCounts(platform::Disk& disk) {
  const std::string name(kCountsName);
  std::string text;
  if (!disk.FileExists(name, platform::Links::kRefuse) ||
      !common::ReadWholeFile(disk, name, &text)) {
    return {};
  }
  return ParseRunCounts(text);
}

const PacketCount* CountOf(const RunCounts& counts, char kind,
                           const platform::FileIdentity& identity) {
  for (auto it = counts.entries.rbegin(); it != counts.entries.rend(); ++it) {
    if (it->kind == kind && it->identity == identity) return &*it;
  }
  return nullptr;
}

bool NoteCounts(platform::Disk& disk, const PackCounts& pack) {
  RunCounts counts = LoadRunCounts(disk);
  // What the REP packet held before: nothing when the pack made it, an
  // earlier entry's count when that named it as it was.
  std::optional<int64_t> earlier;
  if (!pack.repBefore) {
    earlier = 0;
  } else if (const PacketCount* c = CountOf(counts, 'R', *pack.repBefore)) {
    earlier = c->messages;
  }
  std::string fingerprint = pack.fingerprint;
  if (fingerprint.starts_with(kFingerprintPrefix)) {
    fingerprint.erase(0, kFingerprintPrefix.size());
  }
  if (pack.qwk && IsHex(fingerprint)) {
    Put(&counts, {'Q', *pack.qwk, pack.qwkMessages, fingerprint, pack.qwkPath});
  }
  // An entry of the path that no longer holds goes, so none is left that
  // could be mistaken for the packet as it is now.
  std::erase_if(counts.entries,
                [&](const PacketCount& c) { return c.kind == 'R' && c.path == pack.repPath; });
  if (pack.repAfter && earlier) {
    Put(&counts, {'R', *pack.repAfter, *earlier + pack.written, "", pack.repPath});
  }
  // The counts only spare velk-node a count of its own, and a rename a
  // crash loses leaves the old entries, each still true of the file it
  // names: the directory is not waited for.
  return disk.ReplaceFile(kCountsName, RunCountsText(counts), platform::ReplaceSync::kContentsOnly);
}

}  // namespace velk::common
