// The return-path table and its file.
#include "converter/return_paths.h"

#include <algorithm>
#include <cstdio>

#include "common/dos_text.h"
#include "converter/headers_index.h"
#include "converter/mail_rules.h"
#include "platform/ascii.h"
#include "platform/file_part.h"

namespace velk::converter {
namespace {

// Names are matched whole in byKey_; byField_ adds a second way in for names longer than this
// width, from their first 25 bytes to the key of the newest one. Learn and Remove change both maps
// together, so every byField_ value names a key that byKey_ still holds.
constexpr size_t kHeaderField = 25;
// The leading semicolon makes Parse skip this line when the text is read back.
constexpr std::string_view kComment =
    "; velk: return paths of conference 0 senders, one a line: date, route, name\n";

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs text that Digits has accepted; ParseDate passes at most four digits, so the int cannot
// overflow.
int Number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// "YYYY-MM-DD" as a day number; none for any other text.
std::optional<int64_t> ParseDate(std::string_view s) {
  // The length is tested first, so the fixed positions after it are within the text.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s.substr(0, 4)) ||
      !Digits(s.substr(5, 2)) || !Digits(s.substr(8, 2))) {
    return std::nullopt;
  }
  int month = Number(s.substr(5, 2));
  int day = Number(s.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  return platform::DaysFromCivil(Number(s.substr(0, 4)), month, day);
}

std::string DateText(int64_t dayNumber) {
  // The inverse of platform::DaysFromCivil.
  int64_t z = dayNumber + 719468;
  // Rounds down for negative values too: z = -1 gives era -1 and doe 146096, where plain division
  // would give era 0 and a negative doe.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Years are counted from March here, so mp 0 is March and mp 10 is January. January and February
  // therefore belong to the next calendar year, which the line for the year adds. Day 0 gives mp
  // 10, year 1969 + 1: "1970-01-01".
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(year), month, day);
  return text;
}

}  // namespace

std::optional<ReturnPaths> ReturnPaths::Parse(std::string_view text, size_t* badLine) {
  ReturnPaths paths;
  size_t number = 0;
  LineReader reader(text);
  for (std::string_view line; reader.Next(&line);) {
    // Counted before blank and comment lines are skipped, so badLine is the line's number in the
    // file, from 1.
    ++number;
    if (line.empty() || line[0] == ';') continue;
    // Date, route, name: one blank between them, the name the rest.
    size_t routeEnd = line.size() > 11 ? line.find(' ', 11) : std::string_view::npos;
    std::optional<int64_t> day = ParseDate(line.substr(0, 10));
    // In "2024-05-01 VERT/NODE Joe Smith" the route starts at 11, routeEnd is 20 and the name is
    // the rest from 21, blanks included.
    if (!day || line.size() < 11 || line[10] != ' ' || routeEnd == std::string_view::npos ||
        !IsQwkRoute(line.substr(11, routeEnd - 11)) ||
        !IsLearnableName(line.substr(routeEnd + 1))) {
      *badLine = number;
      return std::nullopt;
    }
    // Learning in file order numbers the paths afresh, so a later line for the same name wins.
    paths.Learn(line.substr(routeEnd + 1), line.substr(11, routeEnd - 11), *day);
  }
  return paths;
}

std::string ReturnPaths::Key(std::string_view name) {
  return platform::AsciiUpperCase(TrimName(name));
}

const ReturnPath* ReturnPaths::Find(std::string_view to) const {
  const std::string key = Key(to);
  // The pointer leads into byKey_ and is good only until that name is learnt again, forgotten or
  // expired.
  if (auto it = byKey_.find(key); it != byKey_.end()) return &it->second;
  // A header field holds only the first 25 bytes of a longer name.
  if (key.size() == kHeaderField) {
    if (auto f = byField_.find(key); f != byField_.end()) return &byKey_.at(f->second);
  }
  return nullptr;
}

void ReturnPaths::Remove(const std::string& key) {
  if (byKey_.erase(key) == 0 || key.size() <= kHeaderField) return;
  // The field's next newest name of the same start takes its place.
  const std::string field = key.substr(0, kHeaderField);
  auto f = byField_.find(field);
  if (f == byField_.end() || f->second != key) return;
  // Erased before the search, so the field has no entry left when no other long name shares its
  // start.
  byField_.erase(f);
  const ReturnPath* newest = nullptr;
  for (const auto& [other, p] : byKey_) {
    if (other.size() > kHeaderField && other.compare(0, kHeaderField, field) == 0 &&
        (newest == nullptr || p.order > newest->order)) {
      newest = &p;
      byField_[field] = other;
    }
  }
}

void ReturnPaths::Forget(std::string_view name) { Remove(Key(name)); }

void ReturnPaths::Learn(std::string_view name, std::string_view route, int64_t day) {
  const std::string key = Key(name);
  // Removing first also drops the old field entry; the new path then takes the field, being the
  // newest.
  Remove(key);
  byKey_[key] = {day, std::string(route), std::string(name), next_++};
  if (key.size() > kHeaderField) byField_[key.substr(0, kHeaderField)] = key;
}

void ReturnPaths::Expire(int64_t today) {
  // The keys are copied out first, since Remove erases from the map being walked.
  std::vector<std::string> old;
  for (const auto& [key, p] : byKey_) {
    // A path exactly 90 days old stays; one of 91 goes.
    if (today - p.day > kReturnPathDays) old.push_back(key);
  }
  for (const std::string& key : old) Remove(key);
}

std::vector<ReturnPath> ReturnPaths::paths() const {
  std::vector<ReturnPath> out;
  out.reserve(byKey_.size());
  for (const auto& [key, p] : byKey_) out.push_back(p);
  // The map has no order of its own; order is unique for each path, so the result is fully
  // determined.
  std::sort(out.begin(), out.end(),
            [](const ReturnPath& a, const ReturnPath& b) { return a.order < b.order; });
  return out;
}

std::string ReturnPaths::Text() const {
  std::string text(kComment);
  for (const ReturnPath& p : paths()) {
    text += DateText(p.day) + " " + p.route + " " + p.name + "\n";
  }
  return text;
}

std::vector<MailSender> MergeSenders(std::vector<MailSender> walked,
                                     const std::vector<SectionSender>& sections) {
  // One pass over both lists, which works only if both rise by offset. With messages at 128 and
  // 640 and sections at 128, 384 and 640, the section at 384 is passed over.
  auto s = sections.begin();
  for (MailSender& m : walked) {
    while (s != sections.end() && s->offset < m.offset) ++s;
    if (s == sections.end() || s->offset != m.offset) continue;
    if (!s->name.empty()) m.name = s->name;
    // A section without the address keeps the route found in the message; one with an address that
    // is no route clears it.
    if (s->hasNetAddr) {
      std::string addr = common::DosUpper(s->netAddr);
      // One that is no QWK route: a sender on another kind of network.
      m.route = IsQwkRoute(addr) ? addr : std::string();
    }
  }
  return walked;
}

// The last message of a sender decides: a route followed by a message without one leaves the name
// forgotten.
void LearnSenders(ReturnPaths& paths, const std::vector<MailSender>& senders, int64_t today) {
  for (const MailSender& m : senders) {
    std::string_view name = TrimName(m.name);
    // Names that mean something else in mail are never a sender's.
    if (!IsLearnableName(name) || IsSysopName(name) || IsNetmail(name)) continue;
    if (m.route.empty()) {
      paths.Forget(name);
    } else {
      paths.Learn(name, m.route, today);
    }
  }
}

std::optional<ReturnPaths> LoadReturnPaths(platform::Disk& disk, std::string_view dosPath,
                                           std::string* why, std::string* text) {
  text->clear();
  // Only a missing file gives an empty table. Anything else there must pass the read, which
  // refuses links and files over the size limit.
  if (!disk.Exists(dosPath)) return ReturnPaths{};
  const platform::PartRead read =
      platform::ReadFilePart(disk, dosPath, platform::Links::kRefuse, kLongestReturnPaths,
                             platform::Longer::kRefuse, text);
  if (read != platform::PartRead::kRead) {
    *why = read == platform::PartRead::kTooLong ? "is too long" : "cannot be read";
    return std::nullopt;
  }
  size_t bad = 0;
  std::optional<ReturnPaths> paths = ReturnPaths::Parse(*text, &bad);
  if (!paths) *why = "line " + common::DosNumber(static_cast<int64_t>(bad)) + " is damaged";
  return paths;
}

}  // namespace velk::converter
