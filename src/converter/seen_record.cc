// The seen-packet record: its text, its file, and its two questions.
#include "converter/seen_record.h"

#include <charconv>
#include <memory>

#include "converter/fingerprint.h"
#include "converter/sha256.h"
#include "platform/io_buffer.h"

namespace velk::converter {
namespace {

constexpr std::string_view kFirstLine = "VELKSEEN 2";
// Written before XXH128 fingerprints: SHA256 ones only, still read.
constexpr std::string_view kFirstLineV1 = "VELKSEEN 1";
constexpr std::string_view kSha256 = "SHA256 ";
constexpr std::string_view kEndLine = "END";
// A real record is a few kilobytes; anything far larger is not one.
constexpr int64_t kLargestRecord = 1 << 20;
constexpr size_t kReadPiece = 1 << 20;

// The number must fill the whole field: "12x", "+5", a leading blank and a value too large for T
// all fail.
template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "XXH128 " and 32 digits, or "SHA256 " and 64, lower case.
bool IsFingerprint(std::string_view text, bool v1) {
  size_t digits;
  // The prefix includes its blank and comes off before the length is checked, so a whole SHA256
  // line has 7 + 64 = 71 characters.
  if (text.starts_with(kSha256)) {
    digits = 64;
    text.remove_prefix(kSha256.size());
  } else if (!v1 && text.starts_with(kFingerprintPrefix)) {
    digits = 32;
    text.remove_prefix(kFingerprintPrefix.size());
  } else {
    return false;
  }
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "REP device inode size mtime path": the path is the rest of the line.
bool ParseRepLine(std::string_view line, RepRecord* rep) {
  if (line.substr(0, 4) != "REP ") return false;
  line.remove_prefix(4);
  std::string_view fields[4];
  // Only the first four blanks split the line, so a path may hold blanks: "REP 5 77 2048 9 /bbs/my
  // host.rep" gives 5, 77, 2048, 9 and "/bbs/my host.rep".
  for (std::string_view& f : fields) {
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    f = line.substr(0, blank);
    line.remove_prefix(blank + 1);
  }
  rep->path = std::string(line);
  return !rep->path.empty() && ParseNumber(fields[0], &rep->identity.device) &&
         ParseNumber(fields[1], &rep->identity.inode) &&
         ParseNumber(fields[2], &rep->identity.size) &&
         ParseNumber(fields[3], &rep->identity.modifiedNanoseconds);
}

// A template so that a const record gives a const pointer and a mutable one a pointer to change
// the entry through. The pointer is into the vector and does not survive its growth.
template <typename Record>
auto Find(Record& record, std::string_view path) -> decltype(&record.reps[0]) {
  for (auto& rep : record.reps) {
    if (rep.path == path) return &rep;
  }
  return nullptr;
}

}  // namespace

// Writes the current first line even for a record read from a version 1 text. An empty record
// becomes the first line and END, which ParseSeenRecord takes back as an empty record.
std::string SeenRecordText(const SeenRecord& record) {
  std::string text = std::string(kFirstLine) + "\n";
  for (const RepRecord& rep : record.reps) {
    const platform::FileIdentity& id = rep.identity;
    text += "REP " + std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
            std::to_string(id.size) + " " + std::to_string(id.modifiedNanoseconds) + " " +
            rep.path + "\n";
    for (const std::string& f : rep.fingerprints) text += f + "\n";
  }
  return text + std::string(kEndLine) + "\n";
}

SeenRecord ParseSeenRecord(std::string_view text) {
  SeenRecord record;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // Every line ends with its LF: a text cut short is damaged.
    if (end == std::string_view::npos) return {};
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (lines.size() < 2 || lines.back() != kEndLine) return {};
  if (lines.front() != kFirstLine && lines.front() != kFirstLineV1) return {};
  const bool v1 = lines.front() == kFirstLineV1;
  // Skips the first line and END. Fingerprints belong to the REP line above them; one that comes
  // before any REP line, or an XXH128 one in a version 1 text, is tried as a REP line, fails there
  // and voids the whole record.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!record.reps.empty() && IsFingerprint(line, v1)) {
      record.reps.back().fingerprints.emplace_back(line);
      continue;
    }
    RepRecord rep;
    // Find returns the first match only, so a second entry for the same path could never be
    // reached; such a text counts as damaged.
    if (!ParseRepLine(line, &rep) || Find(record, rep.path) != nullptr) return {};
    record.reps.push_back(std::move(rep));
  }
  return record;
}

SeenRecord LoadSeenRecord(platform::Disk& disk) {
  // A run killed while it wrote the record left its temporary file; under
  // the run's lock no other run is writing one.
  disk.RemoveReplaceLeftovers(kSeenRecordName);
  std::unique_ptr<platform::File> file = disk.Open(kSeenRecordName, platform::OpenMode::kRead);
  if (!file) return {};
  int64_t size = file->Size();
  // Checked before the text is allocated, so an oversized file costs no memory; exactly 1048576
  // bytes still passes.
  if (size > kLargestRecord) return {};
  std::string text(static_cast<size_t>(size), '\0');
  if (file->ReadAt(0, text.data(), text.size()) != size) return {};
  (void)file->Close();  // read only
  return ParseSeenRecord(text);
}

bool SaveSeenRecord(platform::Disk& disk, const SeenRecord& record) {
  return disk.ReplaceFile(kSeenRecordName, SeenRecordText(record));
}

const RepRecord* HoldingRecord(const SeenRecord& record, std::string_view path,
                               const std::optional<platform::FileIdentity>& current) {
  const RepRecord* rep = Find(record, path);
  // The whole identity must match: a packet with the same path and size but another modification
  // time no longer counts as holding anything. The pointer returned is into the caller's record.
  if (rep == nullptr || !current || rep->identity != *current || rep->fingerprints.empty()) {
    return nullptr;
  }
  return rep;
}

// Compares whole texts, kind included, so an XXH128 fingerprint never matches a SHA256 one. For a
// record where HoldsSha256 is true, the new file needs both kinds from FingerprintFile, or its
// older entries cannot be recognized.
bool AlreadyHolds(const RepRecord& rep, const std::vector<std::string>& fingerprints) {
  for (const std::string& f : rep.fingerprints) {
    for (const std::string& g : fingerprints) {
      if (f == g) return true;
    }
  }
  return false;
}

bool HoldsSha256(const RepRecord& rep) {
  for (const std::string& f : rep.fingerprints) {
    if (f.starts_with(kSha256)) return true;
  }
  return false;
}

bool RecordPack(SeenRecord* record, std::string_view path,
                const std::optional<platform::FileIdentity>& before,
                const platform::FileIdentity& after, std::string_view fingerprint) {
  // The record is read line by line, so a line break inside a path would damage all of it on the
  // next load. Refused before anything is changed.
  if (path.empty() || path.find_first_of("\r\n") != std::string_view::npos) return false;
  RepRecord* rep = Find(*record, path);
  if (rep == nullptr) {
    rep = &record->reps.emplace_back();
    rep->path = std::string(path);
  }
  // Only a packet still as velk left it keeps what it held.
  if (!before || rep->identity != *before) rep->fingerprints.clear();
  // Must follow the comparison with `before`, which needs the identity of the previous pack. With
  // two fingerprints held, a matching `before` leaves three after this call; a mismatch or nullopt
  // leaves just the new one.
  rep->identity = after;
  rep->fingerprints.emplace_back(fingerprint);
  return true;
}

std::optional<std::vector<std::string>> FingerprintFile(platform::File& file, bool withSha256) {
  Fingerprint fingerprint;
  Sha256 sha;
  platform::IoBuffer buffer(kReadPiece);
  // A read may return less than asked, so the offset moves by what came and only a read of zero
  // bytes ends the loop. With full reads, a file of 2.5 MiB takes reads at 0, 1048576 and 2097152,
  // then one that finds the end. Both hashes are fed from the same pass, and an empty file still
  // gets a fingerprint.
  for (int64_t at = 0;;) {
    int64_t got = file.ReadAt(at, buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    fingerprint.Update(buffer.data(), static_cast<size_t>(got));
    if (withSha256) sha.Update(buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  std::vector<std::string> texts{fingerprint.Text()};
  if (withSha256) texts.push_back(std::string(kSha256) + Sha256::Hex(sha.Finish()));
  return texts;
}

}  // namespace velk::converter
