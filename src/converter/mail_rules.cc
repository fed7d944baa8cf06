// The rules of mail in conference 0.
#include "converter/mail_rules.h"

#include <algorithm>

#include "common/dos_text.h"
#include "converter/return_paths.h"
#include "platform/ascii.h"

namespace velk::converter {
namespace {

// Held unsigned because 227 lies above the range of a signed char; each use casts either this
// constant or the text byte so that both sides compare alike.
constexpr uint8_t kQwkLineEnd = 227;
// The hub's own header lines stand in the first few lines of a text.
constexpr size_t kViaLines = 8;
constexpr size_t kViaBytes = 1024;
constexpr size_t kLongestQwkId = 8;

bool IsIdByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Only the line's bytes are folded, so `key` has to be given in capitals; one with a small letter
// would never match.
bool StartsWithKey(std::string_view line, std::string_view key) {
  if (line.size() < key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (platform::AsciiUpper(line[i]) != key[i]) return false;
  }
  return true;
}

// Tabs are cut in front only. One left behind a route makes IsQwkRoute refuse it, as a tab is no
// ID byte.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return TrimName(s);
}

}  // namespace

std::string_view TrimName(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  return name;
}

bool SameName(std::string_view a, std::string_view b) {
  a = TrimName(a);
  b = TrimName(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return platform::AsciiUpper(x) == platform::AsciiUpper(y);
         });
}

bool IsSysopName(std::string_view name) { return SameName(name, "SYSOP"); }

bool IsNetmail(std::string_view to) { return SameName(to, kNetmailName); }

MailTo DecideMailTo(std::string_view to, bool inbound, const MailNames& names, size_t width) {
  MailTo mail;
  const std::string_view name = TrimName(to);
  if (inbound) {
    // The empty check matters: a blank To trims to nothing and would otherwise equal an unset own
    // name.
    if (IsSysopName(name) || (!names.ownName.empty() && SameName(name, names.ownName))) {
      mail.changed = true;
      mail.to = names.sysop;
    }
    return mail;
  }
  // Tested before the return paths, so a learnt sender called "Sysop" or "Netmail" can't redirect
  // such mail.
  if (IsSysopName(name) || IsNetmail(name)) return mail;
  if (!names.ownName.empty() && SameName(name, names.ownName)) {
    mail.changed = true;
    mail.to = "SYSOP";
    return mail;
  }
  if (name.find('@') != std::string_view::npos || names.paths == nullptr) return mail;
  const ReturnPath* path = names.paths->Find(name);
  if (path == nullptr) return mail;
  mail.changed = true;
  // The name is spelt as the path holds it, not as the To had it. "Jane Doe" with route "HUB/NODE"
  // gives "Jane Doe@NODE", 13 bytes; at a width of 12 the To becomes "NETMAIL" and the address
  // "Jane Doe@HUB/NODE".
  std::string direct = path->name + "@" + std::string(RouteDestination(path->route));
  if (width == 0 || direct.size() <= width) {
    mail.to = direct;
    mail.address = direct;
  } else {
    mail.to = std::string(kNetmailName);
    mail.address = path->name + "@" + path->route;
    mail.netmail = true;
  }
  return mail;
}

std::string LeadLines(const MailTo& mail) {
  std::string lead;
  // This line end closes the address line, the next one makes the empty line. At the longest name
  // and route that is 60 + 1 + 64 + 2 = 127 bytes, within kLongestLead.
  if (mail.netmail) lead = mail.address + static_cast<char>(kQwkLineEnd);
  lead += static_cast<char>(kQwkLineEnd);
  return lead;
}

bool IsQwkRoute(std::string_view route) {
  if (route.empty() || route.size() > kLongestRoute) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = route.find('/', start);
    std::string_view id =
        route.substr(start, slash == std::string_view::npos ? route.npos : slash - start);
    // An empty ID comes from a slash at either end or two in a row, so "/HUB", "HUB/" and "A//B"
    // all fail here.
    if (id.empty() || id.size() > kLongestQwkId || !std::all_of(id.begin(), id.end(), IsIdByte)) {
      return false;
    }
    // Only the last ID is held to the digit rule: "1AB/HUB" passes, "HUB/1AB" does not.
    if (slash == std::string_view::npos) return id[0] < '0' || id[0] > '9';
    start = slash + 1;
  }
}

std::string_view RouteDestination(std::string_view route) {
  size_t slash = route.rfind('/');
  return slash == std::string_view::npos ? route : route.substr(slash + 1);
}

bool IsLearnableName(std::string_view name) {
  if (name.empty() || name.size() > kLongestMailName) return false;
  if (name.front() == ' ' || name.back() == ' ') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Without the cast, bytes from 128 up would be negative where char is signed and count as
    // control bytes.
    auto b = static_cast<uint8_t>(c);
    return b < ' ' || b == 127 || b == kQwkLineEnd;
  });
}

std::optional<std::string> ViaRoute(const uint8_t* text, size_t n, uint8_t lineEnd) {
  std::string_view all(reinterpret_cast<const char*>(text), std::min(n, kViaBytes));
  size_t start = 0;
  for (size_t line = 0; line < kViaLines && start < all.size(); ++line) {
    size_t end = all.find(static_cast<char>(lineEnd), start);
    // A last line without a line end runs to the end of the view; `start` then lands past it and
    // the loop stops.
    if (end == std::string_view::npos) end = all.size();
    std::string_view l = all.substr(start, end - start);
    if (StartsWithKey(l, "@VIA:")) {
      std::string route = common::DosUpper(TrimBlanks(l.substr(5)));
      // The first "@VIA:" line settles the result; a bad route there isn't made up for by a later
      // line.
      if (!IsQwkRoute(route)) return std::nullopt;
      return route;
    }
    // Any other line, an empty one included, ends the search, so an "@VIA:" further down in the
    // message body is not taken for a route.
    if (!StartsWithKey(l, "FROM:") && !StartsWithKey(l, "TO:") && !StartsWithKey(l, "SUBJECT:")) {
      return std::nullopt;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace velk::converter
