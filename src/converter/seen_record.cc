// The seen-packet record: its text, its file, and its two questions.
#include "converter/seen_record.h"

#include <charconv>
#include <memory>

#include "converter/sha256.h"

namespace velk::converter {
namespace {

constexpr std::string_view kFirstLine = "VELKSEEN 1";
constexpr std::string_view kEndLine = "END";
// A real record is a few kilobytes; anything far larger is not one.
constexpr int64_t kLargestRecord = 1 << 20;
constexpr size_t kReadPiece = 1 << 20;

template <typename T>
bool ParseNumber(std::string_view text, T* out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool IsFingerprint(std::string_view text) {
  if (text.size() != 64) return false;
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

template <typename Record>
auto Find(Record& record, std::string_view path) -> decltype(&record.reps[0]) {
  for (auto& rep : record.reps) {
    if (rep.path == path) return &rep;
  }
  return nullptr;
}

}  // namespace

std::string SeenRecordText(const SeenRecord& record) {
  std::string text = std::string(kFirstLine) + "\n";
  for (const RepRecord& rep : record.reps) {
    const platform::FileIdentity& id = rep.identity;
    text += "REP " + std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
            std::to_string(id.size) + " " + std::to_string(id.modifiedNanoseconds) + " " +
            rep.path + "\n";
    for (const std::string& f : rep.fingerprints) text += "SHA256 " + f + "\n";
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
  if (lines.size() < 2 || lines.front() != kFirstLine || lines.back() != kEndLine) return {};
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.substr(0, 7) == "SHA256 " && !record.reps.empty() && IsFingerprint(line.substr(7))) {
      record.reps.back().fingerprints.emplace_back(line.substr(7));
      continue;
    }
    RepRecord rep;
    if (!ParseRepLine(line, &rep) || Find(record, rep.path) != nullptr) return {};
    record.reps.push_back(std::move(rep));
  }
  return record;
}

SeenRecord LoadSeenRecord(platform::Disk& disk) {
  std::unique_ptr<platform::File> file = disk.Open(kSeenRecordName, platform::OpenMode::kRead);
  if (!file) return {};
  int64_t size = file->Size();
  if (size > kLargestRecord) return {};
  std::string text(static_cast<size_t>(size), '\0');
  if (file->ReadAt(0, text.data(), text.size()) != size) return {};
  (void)file->Close();  // read only
  return ParseSeenRecord(text);
}

bool SaveSeenRecord(platform::Disk& disk, const SeenRecord& record) {
  return disk.ReplaceFile(kSeenRecordName, SeenRecordText(record));
}

bool AlreadyHolds(const SeenRecord& record, std::string_view path,
                  const std::optional<platform::FileIdentity>& current,
                  std::string_view fingerprint) {
  const RepRecord* rep = Find(record, path);
  if (rep == nullptr || !current || rep->identity != *current) return false;
  for (const std::string& f : rep->fingerprints) {
    if (f == fingerprint) return true;
  }
  return false;
}

bool RecordPack(SeenRecord* record, std::string_view path,
                const std::optional<platform::FileIdentity>& before,
                const platform::FileIdentity& after, std::string_view fingerprint) {
  if (path.empty() || path.find_first_of("\r\n") != std::string_view::npos) return false;
  RepRecord* rep = Find(*record, path);
  if (rep == nullptr) {
    rep = &record->reps.emplace_back();
    rep->path = std::string(path);
  }
  // Only a packet still as velk left it keeps what it held.
  if (!before || rep->identity != *before) rep->fingerprints.clear();
  rep->identity = after;
  rep->fingerprints.emplace_back(fingerprint);
  return true;
}

std::optional<std::string> FingerprintFile(platform::File& file) {
  Sha256 sha;
  std::vector<uint8_t> buffer(kReadPiece);
  for (int64_t at = 0;;) {
    int64_t got = file.ReadAt(at, buffer.data(), buffer.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    sha.Update(buffer.data(), static_cast<size_t>(got));
    at += got;
  }
  return Sha256::Hex(sha.Finish());
}

}  // namespace velk::converter
