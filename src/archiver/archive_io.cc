#include "archiver/archive_io.h"

#include <system_error>

namespace velk::archiver {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

std::string ArchiveText(archive* a) {
  const char* s = archive_error_string(a);
  return (s != nullptr && *s != '\0') ? std::string(s) : std::string("unknown error");
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

std::string FoldCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace velk::archiver
