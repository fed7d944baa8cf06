// A stand-in for the hub's side of an uploaded REP packet, as far as its
// control messages go: a node account's scan set and message pointers, and
// the rules the hub applies to a message To its control name, written from
// the hub's own reader (a 25-byte space-padded, upper-cased subject; ADD,
// RESET, DROP in a conference, CONTROL anywhere). Independent of velk's
// code, so a test can show what a REP velk made does at the hub.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velk::test_support {

class HubStandIn {
 public:
  struct Conference {
    int64_t last = 0;  ///< the highest message number there
    /// Message number by date (yymmdd) for "since a date": the first
    /// number written on or after it.
    std::map<int, int64_t> firstOn;
    bool scanned = false;  ///< in the account's new scan
    int64_t pointer = 0;   ///< the last message taken as read
  };

  std::map<int64_t, Conference> conferences;  ///< by QWK conference number
  bool controlFiles = false;
  std::vector<std::string> posted;  ///< subjects of messages posted instead
  int errors = 0;                   ///< messages the hub could not read

  /// Reads the REP message file (and its HEADERS.DAT, "" for none) as the
  /// hub does and applies each control message To `controlName`.
  void Upload(const std::string& msg, const std::string& headers = "",
              const std::string& controlName = "SBBS") {
    for (size_t at = 128; at + 128 <= msg.size();) {
      const char* block = msg.data() + at;
      int blocks = std::atoi(std::string(block + 116, 6).c_str());
      int64_t conf = std::atol(std::string(block + 1, 7).c_str());
      if (blocks < 2) {
        at += 128;
        continue;
      }
      std::string to = Trimmed(std::string(block + 21, 25));
      std::string subject = Trimmed(std::string(block + 71, 25));
      if (!headers.empty()) {
        std::optional<std::map<std::string, std::string>> section = Section(headers, at);
        if (!section) {
          ++errors;  // "missing header section": the message is not read
          at += static_cast<size_t>(blocks) * 128;
          continue;
        }
        if (section->count("TO")) to = (*section)["TO"];
        if (section->count("SUBJECT")) subject = (*section)["SUBJECT"];
      }
      at += static_cast<size_t>(blocks) * 128;
      if (conf != 0) {
        auto it = conferences.find(conf);
        if (it == conferences.end()) {
          ++errors;  // invalid conference
          continue;
        }
        it->second.scanned = true;  // a node account's post adds to its scan
      }
      if (Upper(to) != Upper(controlName)) {
        posted.push_back(subject);
        continue;
      }
      ConfigLine(subject, conf == 0 ? nullptr : &conferences[conf]);
    }
  }

 private:
  static std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    size_t lead = s.find_first_not_of(' ');
    return lead == std::string::npos ? "" : s.substr(lead);
  }
  static std::string Upper(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  }

  // The section of the message at `offset`: its keys upper-cased.
  static std::optional<std::map<std::string, std::string>> Section(const std::string& headers,
                                                                   size_t offset) {
    char name[32];
    std::snprintf(name, sizeof name, "[%zx]", offset);
    size_t at = headers.find(name);
    if (at == std::string::npos) return std::nullopt;
    std::map<std::string, std::string> keys;
    at = headers.find('\n', at);
    while (at != std::string::npos && at + 1 < headers.size() && headers[at + 1] != '[') {
      size_t end = headers.find('\n', at + 1);
      std::string line = headers.substr(at + 1, end == std::string::npos ? end : end - at - 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t sep = line.find_first_of("=:");
      if (sep != std::string::npos) {
        keys[Upper(Trimmed(line.substr(0, sep)))] = Trimmed(line.substr(sep + 1));
      }
      at = end;
    }
    return keys;
  }

  // The pointer rules: RESET not followed by a digit is "all read"; a date
  // mm/dd/yy gives the first number on or after it; else the number, a
  // negative one counted back from the last.
  static void SetPointer(Conference& c, const char* arg, bool reset) {
    if (reset && !(arg[0] >= '0' && arg[0] <= '9')) {
      c.pointer = c.last;
      return;
    }
    if (arg[2] == '/' && arg[5] == '/') {
      int yymmdd = std::atoi(std::string(arg + 6, 2).c_str()) * 10000 +
                   std::atoi(std::string(arg, 2).c_str()) * 100 +
                   std::atoi(std::string(arg + 3, 2).c_str());
      auto it = c.firstOn.lower_bound(yymmdd);
      c.pointer = it == c.firstOn.end() ? c.last : it->second - 1;
      return;
    }
    long l = std::atol(arg);
    if (l >= 0) {
      c.pointer = l;
    } else {
      c.pointer = -l > c.last ? 0 : c.last + l;
    }
  }

  void ConfigLine(const std::string& subject, Conference* sub) {
    std::string s = Upper(subject.substr(0, 25));
    s.resize(25, ' ');
    const char* str = s.c_str();
    if (sub != nullptr) {
      if (!std::strncmp(str, "DROP ", 5)) {
        if (std::atol(str + 5) == 0) sub->scanned = false;
        return;  // a number drops another conference, which no test sends
      }
      if (!std::strncmp(str, "ADD ", 4)) {
        sub->scanned = true;
        SetPointer(*sub, str + 4, false);
        return;
      }
      if (!std::strncmp(str, "RESET ", 6)) {
        SetPointer(*sub, str + 6, true);
        return;
      }
    }
    if (!std::strncmp(str, "CONTROL ", 8)) controlFiles = std::strncmp(str + 8, "OFF ", 4) != 0;
  }
};

}  // namespace velk::test_support
