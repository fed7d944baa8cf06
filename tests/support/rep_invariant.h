// What every REP packet must be, whoever made it: its HEADERS.DAT there
// exactly when a message of its message file has a section, and then one
// section per message, keyed by the message header's offset, naming the
// message's conference. Read here by plain rules of its own, apart from
// the converter's code.
#pragma once

#include <map>
#include <set>
#include <string>

namespace velk::test_support {

/// What is wrong with a REP packet's members (name to bytes); empty when
/// nothing is.
inline std::string RepInvariantFault(const std::map<std::string, std::string>& members) {
  const std::string* msg = nullptr;
  const std::string* headers = nullptr;
  for (const auto& [name, bytes] : members) {
    std::string upper;
    for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper.size() > 4 && upper.substr(upper.size() - 4) == ".MSG") msg = &bytes;
    if (upper == "HEADERS.DAT") headers = &bytes;
  }
  if (headers == nullptr) return "";  // no message has a section
  if (msg == nullptr) return "a HEADERS.DAT without a message file";
  // The messages: header offset to the conference of its number field.
  std::map<long, long> messages;
  for (size_t at = 128; at + 128 <= msg->size();) {
    long blocks = std::atol(msg->substr(at + 116, 6).c_str());
    messages[static_cast<long>(at)] = std::atol(msg->substr(at + 1, 7).c_str());
    if (blocks < 1) return "a block count below 1 at " + std::to_string(at);
    at += static_cast<size_t>(blocks) * 128;
  }
  if (headers->empty()) return "an empty HEADERS.DAT";
  // The sections: name to the first Conference value.
  std::map<long, std::string> sections;
  long current = -1;
  bool conferenceSeen = false;
  for (size_t start = 0; start < headers->size();) {
    size_t end = headers->find('\n', start);
    if (end == std::string::npos) end = headers->size();
    std::string line = headers->substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      std::string name = line.substr(1, close == std::string::npos ? 0 : close - 1);
      char* stop = nullptr;
      current = std::strtol(name.c_str(), &stop, 16);
      if (name.empty() || *stop != '\0') return "a section named [" + name + "]";
      if (!sections.emplace(current, "").second) return "two sections [" + name + "]";
      conferenceSeen = false;
    } else if (current >= 0 && !conferenceSeen) {
      // A reader's key: the text before the first ":" or "=", blanks cut.
      size_t sep = line.find_first_of(":=");
      if (sep == std::string::npos) continue;
      size_t keyStart = line.find_first_not_of(" \t");
      size_t keyEnd = line.find_last_not_of(" \t", sep == 0 ? 0 : sep - 1);
      std::string key = keyStart >= sep ? "" : line.substr(keyStart, keyEnd - keyStart + 1);
      for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      if (key != "CONFERENCE") continue;
      size_t value = line.find_first_not_of(' ', sep + 1);
      sections[current] = value == std::string::npos ? "" : line.substr(value);
      conferenceSeen = true;
    }
  }
  if (sections.empty()) return "a HEADERS.DAT without a section";
  for (const auto& [offset, conference] : messages) {
    auto it = sections.find(offset);
    if (it == sections.end()) return "no section for the message at " + std::to_string(offset);
    if (it->second != std::to_string(conference)) {
      return "the section at " + std::to_string(offset) + " names conference " + it->second;
    }
  }
  if (sections.size() != messages.size()) return "a section for no message";
  return "";
}

}  // namespace velk::test_support
