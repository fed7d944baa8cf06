// The seen-packet record: its text, its file, and its questions.
#include "common/seen_record.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <unordered_map>

#include "common/fingerprint.h"
#include "platform/native_path.h"

namespace velk::common {
namespace {

constexpr std::string_view kFirstLine = "VELKSEEN 2";
// No release wrote this form (SHA-256 fingerprints); it counts as no record.
constexpr std::string_view kFirstLineV1 = "VELKSEEN 1";
constexpr std::string_view kEndLine = "END";
constexpr std::string_view kRepTag = "REP ";
constexpr std::string_view kPendingTag = "PENDING ";
constexpr std::string_view kNoPacket = "NONE";
constexpr std::string_view kFailed = "FAILED ";
constexpr std::string_view kEndsTag = "ENDS ";

template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "XXH128 " and 32 digits, lower case.
bool IsFingerprint(std::string_view text) {
  if (!text.starts_with(kFingerprintPrefix)) return false;
  text.remove_prefix(kFingerprintPrefix.size());
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// One fingerprint or more, each behind a blank but the first: what one
// pack adds.
bool IsFingerprintList(std::string_view text) {
  const size_t one = kFingerprintPrefix.size() + 32;
  while (text.size() > one && text[one] == ' ') {
    if (!IsFingerprint(text.substr(0, one))) return false;
    text.remove_prefix(one + 1);
  }
  return IsFingerprint(text);
}

// Takes the word in front of the next blank off `line`.
bool TakeWord(std::string_view* line, std::string_view* word) {
  size_t blank = line->find(' ');
  if (blank == std::string_view::npos) return false;
  *word = line->substr(0, blank);
  line->remove_prefix(blank + 1);
  return true;
}

// "device inode size mtime " off the front of `line`.
bool TakeIdentity(std::string_view* line, platform::FileIdentity* id) {
  std::string_view f[4];
  for (std::string_view& w : f) {
    if (!TakeWord(line, &w)) return false;
  }
  return ParseNumber(f[0], &id->device) && ParseNumber(f[1], &id->inode) &&
         ParseNumber(f[2], &id->size) && ParseNumber(f[3], &id->modifiedNanoseconds);
}

std::string IdentityText(const platform::FileIdentity& id) {
  return std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
         std::to_string(id.size) + " " + std::to_string(id.modifiedNanoseconds);
}

// "REP device inode size mtime path": the path is the rest of the line.
bool ParseRepLine(std::string_view line, RepRecord* rep) {
  if (!line.starts_with(kRepTag)) return false;
  line.remove_prefix(kRepTag.size());
  if (!TakeIdentity(&line, &rep->identity)) return false;
  rep->path = std::string(line);
  return !rep->path.empty();
}

// "PENDING NONE fingerprint" or "PENDING device inode size mtime
// fingerprint", "FAILED " behind "PENDING " for a pack known to have failed.
bool ParsePendingLine(std::string_view line, PendingPack* pending) {
  if (!line.starts_with(kPendingTag)) return false;
  line.remove_prefix(kPendingTag.size());
  pending->failed = line.starts_with(kFailed);
  if (pending->failed) line.remove_prefix(kFailed.size());
  if (line.starts_with(kNoPacket) && line.substr(kNoPacket.size(), 1) == " ") {
    line.remove_prefix(kNoPacket.size() + 1);
  } else {
    platform::FileIdentity id;
    if (!TakeIdentity(&line, &id)) return false;
    pending->before = id;
  }
  if (!IsFingerprintList(line)) return false;
  pending->fingerprint = std::string(line);
  return true;
}

// "ENDS XXH128 hash MEMBER...": member names are plain, without blanks.
bool ParseEndsLine(std::string_view line, KnownEnds* ends) {
  if (!line.starts_with(kEndsTag)) return false;
  line.remove_prefix(kEndsTag.size());
  const size_t one = kFingerprintPrefix.size() + 32;
  if (line.size() < one || !IsFingerprint(line.substr(0, one))) return false;
  ends->packet = std::string(line.substr(0, one));
  line.remove_prefix(one);
  while (line.starts_with(' ')) {
    line.remove_prefix(1);
    const size_t blank = line.find(' ');
    ends->members.emplace_back(line.substr(0, blank));
    if (ends->members.back().empty()) return false;
    line.remove_prefix(blank == std::string_view::npos ? line.size() : blank);
  }
  return line.empty() && !ends->members.empty();
}

template <typename Record>
auto Find(Record& record, std::string_view path) -> decltype(&record.reps[0]) {
  for (auto& rep : record.reps) {
    if (rep.path == path) return &rep;
  }
  return nullptr;
}

// The entry of `path`, made or moved to the end: the newest entry is last.
RepRecord* EntryMadeNewest(SeenRecord* record, std::string_view path) {
  RepRecord rep;
  rep.path = std::string(path);
  for (auto it = record->reps.begin(); it != record->reps.end(); ++it) {
    if (it->path == path) {
      rep = std::move(*it);
      record->reps.erase(it);
      break;
    }
  }
  return &record->reps.emplace_back(std::move(rep));
}

bool Recordable(std::string_view path) {
  return !path.empty() && path.find_first_of("\r\n") == std::string_view::npos;
}

std::vector<std::string> EntryLines(const RepRecord& rep) {
  std::vector<std::string> lines;
  lines.push_back(std::string(kRepTag) + IdentityText(rep.identity) + " " + rep.path);
  for (const std::string& f : rep.fingerprints) lines.push_back(f);
  if (rep.pending) {
    lines.push_back(
        std::string(kPendingTag) + (rep.pending->failed ? std::string(kFailed) : std::string()) +
        (rep.pending->before ? IdentityText(*rep.pending->before) : std::string(kNoPacket)) + " " +
        rep.pending->fingerprint);
  }
  if (rep.ends) {
    std::string line = std::string(kEndsTag) + rep.ends->packet;
    for (const std::string& m : rep.ends->members) line += " " + m;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::string SeenRecordText(const SeenRecord& record) {
  std::vector<std::vector<std::string>> entries;
  size_t size = kFirstLine.size() + kEndLine.size() + 2;
  for (const RepRecord& rep : record.reps) {
    entries.push_back(EntryLines(rep));
    for (const std::string& line : entries.back()) size += line.size() + 1;
  }
  // Oldest first: the fingerprints of the entries packed longest ago go,
  // then those entries; a pending pack is never dropped.
  for (size_t e = 0; e < entries.size() && size > kLargestSeenRecord; ++e) {
    std::vector<std::string>& lines = entries[e];
    const size_t fingerprints = record.reps[e].fingerprints.size();
    size_t drop = 0;
    while (drop < fingerprints && size > kLargestSeenRecord) size -= lines[1 + drop++].size() + 1;
    lines.erase(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(drop));
    if (drop == fingerprints && !record.reps[e].pending && size > kLargestSeenRecord) {
      size -= lines[0].size() + 1;
      lines.clear();
    }
  }
  std::string text = std::string(kFirstLine) + "\n";
  for (const std::vector<std::string>& lines : entries) {
    for (const std::string& line : lines) text += line + "\n";
  }
  return text + std::string(kEndLine) + "\n";
}

SeenRecord ParseSeenRecord(std::string_view text) {
  SeenRecord record;
  // The entry the lines below a REP line belong to; none after a damaged
  // REP line, whose fingerprints must not count for the entry before it.
  RepRecord* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line == kFirstLine || line == kEndLine) continue;
    if (line == kFirstLineV1 && record.reps.empty()) return {};
    if (line.starts_with(kRepTag)) {
      RepRecord rep;
      current = nullptr;
      if (!ParseRepLine(line, &rep)) continue;
      current = &record.reps.emplace_back(std::move(rep));
      continue;
    }
    if (current == nullptr) continue;
    PendingPack pending;
    KnownEnds ends;
    if (IsFingerprint(line)) {
      current->fingerprints.emplace_back(line);
    } else if (ParsePendingLine(line, &pending)) {
      current->pending = std::move(pending);
    } else if (ParseEndsLine(line, &ends)) {
      current->ends = std::move(ends);
    }
  }
  // A later entry of a path replaces an earlier one.
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < record.reps.size(); ++i) last[record.reps[i].path] = i;
  std::vector<bool> keep(record.reps.size());
  for (size_t i = 0; i < record.reps.size(); ++i) keep[i] = last[record.reps[i].path] == i;
  SeenRecord unique;
  for (size_t i = 0; i < record.reps.size(); ++i) {
    if (keep[i]) unique.reps.push_back(std::move(record.reps[i]));
  }
  return unique;
}

namespace {

// The lines a record cut at `upTo` still needs from before the cut: every
// entry there with a pending pack (its REP and PENDING lines, fingerprints
// left out), and the REP line of the entry the cut runs through, so that
// its lines behind the cut stay its own. Read a piece at a time; false
// when the file cannot be read.
bool LinesBeforeTheCut(platform::File& file, int64_t upTo, std::string* lines) {
  std::string piece(kLargestSeenRecord, '\0');
  std::string partial;  // a line begun in the piece before
  std::string open;     // the REP line of the entry being read
  for (int64_t at = 0; at < upTo;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(upTo - at, kLargestSeenRecord));
    const int64_t got = file.ReadAt(at, piece.data(), want);
    if (got <= 0) return false;
    at += got;
    std::string_view rest(piece.data(), static_cast<size_t>(got));
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
      partial += rest.substr(0, end);
      rest.remove_prefix(end + 1);
      std::string_view line = partial;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with(kRepTag)) {
        open = line;
      } else if (line.starts_with(kPendingTag) && !open.empty()) {
        // A file holding more pending packs than the bound is none of
        // ours either: the first of them are kept, and memory bounded.
        if (lines->size() + open.size() + line.size() + 2 <= kLargestSeenRecord) {
          *lines += open + "\n" + std::string(line) + "\n";
        }
        open.clear();  // a pending line is its entry's last
      }
      partial.clear();
    }
    // A line longer than the bound is none of ours.
    partial = partial.size() + rest.size() > kLargestSeenRecord ? std::string()
                                                                : partial + std::string(rest);
  }
  if (!open.empty()) *lines += open + "\n";
  return true;
}

}  // namespace

SeenLoad LoadSeenRecord(platform::Disk& disk, SeenRecord* record) {
  *record = {};
  // A run killed while it wrote the record left its temporary file; under
  // the run's lock no other run is writing one.
  disk.RemoveReplaceLeftovers(kSeenRecordName);
  // Only a regular file: a FIFO or a link there is no record of ours.
  std::unique_ptr<platform::File> file =
      disk.Open(kSeenRecordName, platform::OpenMode::kRead, platform::Links::kRefuse);
  if (!file) return disk.Exists(kSeenRecordName) ? SeenLoad::kNotRegular : SeenLoad::kMissing;
  int64_t size = file->Size();
  // Of a record grown too large the newest part, from its first whole line.
  int64_t from = size > static_cast<int64_t>(kLargestSeenRecord)
                     ? size - static_cast<int64_t>(kLargestSeenRecord)
                     : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  if (file->ReadAt(from, text.data(), text.size()) != size - from) return SeenLoad::kUnreadable;
  std::string_view whole(text);
  std::string before;
  if (from > 0) {
    size_t cut = whole.find('\n');
    cut = cut == std::string_view::npos ? whole.size() : cut + 1;
    whole.remove_prefix(cut);
    // No pending pack is lost with the oldest part.
    if (!LinesBeforeTheCut(*file, from + static_cast<int64_t>(cut), &before)) {
      return SeenLoad::kUnreadable;
    }
  }
  (void)file->Close();  // read only
  *record = ParseSeenRecord(before + std::string(whole));
  return SeenLoad::kOk;
}

bool SaveSeenRecord(platform::Disk& disk, const SeenRecord& record, platform::ReplaceSync sync) {
  return disk.ReplaceFile(kSeenRecordName, SeenRecordText(record), sync);
}

const RepRecord* HoldingRecord(const SeenRecord& record, std::string_view path,
                               const std::optional<platform::FileIdentity>& current) {
  const RepRecord* rep = Find(record, path);
  if (rep == nullptr || !current || rep->identity != *current || rep->fingerprints.empty()) {
    return nullptr;
  }
  return rep;
}

bool AlreadyHolds(const RepRecord& rep, std::string_view fingerprint) {
  return std::find(rep.fingerprints.begin(), rep.fingerprints.end(), fingerprint) !=
         rep.fingerprints.end();
}

bool RecordPack(SeenRecord* record, std::string_view path,
                const std::optional<platform::FileIdentity>& before,
                const platform::FileIdentity& after, std::string_view fingerprint) {
  if (!Recordable(path)) return false;
  RepRecord* rep = EntryMadeNewest(record, path);
  // Only a packet still as velk left it keeps what it held.
  if (!before || rep->identity != *before) rep->fingerprints.clear();
  rep->identity = after;
  const size_t one = kFingerprintPrefix.size() + 32;
  while (fingerprint.size() > one && fingerprint[one] == ' ') {
    rep->fingerprints.emplace_back(fingerprint.substr(0, one));
    fingerprint.remove_prefix(one + 1);
  }
  rep->fingerprints.emplace_back(fingerprint);
  rep->pending.reset();
  // What vouched for the packet's ends held for the packet before; the
  // caller that checked this one says so again.
  rep->ends.reset();
  return true;
}

void RecordKnownEnds(SeenRecord* record, std::string_view path, KnownEnds ends) {
  if (RepRecord* rep = Find(*record, path)) rep->ends = std::move(ends);
}

bool RecordIntent(SeenRecord* record, std::string_view path,
                  const std::optional<platform::FileIdentity>& before,
                  std::string_view fingerprint) {
  if (!Recordable(path)) return false;
  EntryMadeNewest(record, path)->pending = PendingPack{before, std::string(fingerprint)};
  return true;
}

bool HasPendingPack(const SeenRecord& record, std::string_view path) {
  const RepRecord* rep = Find(record, path);
  return rep != nullptr && rep->pending.has_value();
}

void MarkPackFailed(SeenRecord* record, std::string_view path) {
  if (RepRecord* rep = Find(*record, path); rep != nullptr && rep->pending) {
    rep->pending->failed = true;
  }
}

void DropIntent(SeenRecord* record, std::string_view path) {
  for (auto it = record->reps.begin(); it != record->reps.end(); ++it) {
    if (it->path != path) continue;
    it->pending.reset();
    // An entry made for the intent alone holds nothing.
    if (it->fingerprints.empty()) record->reps.erase(it);
    return;
  }
}

void PutBackBeforePack(SeenRecord* record, std::string_view path,
                       const platform::FileIdentity& now) {
  RepRecord* rep = Find(*record, path);
  if (rep == nullptr) return;
  if (rep->pending && rep->pending->before == rep->identity) rep->identity = now;
  DropIntent(record, path);
}

std::string JoinFingerprints(const std::vector<std::string>& fingerprints) {
  std::string text;
  for (const std::string& f : fingerprints) text += (text.empty() ? "" : " ") + f;
  return text;
}

std::string KeptCopyName(std::string_view file) {
  return "." + std::string(file) + std::string(kKeptSuffix);
}

std::string KeptCopyPath(std::string_view repNative) {
  const platform::NativeSplit split = platform::SplitNativePath(repNative);
  return platform::JoinNativePath(split.dir, KeptCopyName(split.name));
}

}  // namespace velk::common
