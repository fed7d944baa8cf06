/*
 * Turns errno values into text, control bytes into "?" and member paths into bare file names, each
 * from its argument alone, with no shared state.
 */
#include "archiver/member_names.h"

#include <system_error>

namespace velk::archiver {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

std::string MemberBaseName(std::string_view memberPath) {
  size_t cut = memberPath.find_last_of("/\\");
  std::string_view base = cut == std::string_view::npos ? memberPath : memberPath.substr(cut + 1);
  // Checked after the cut, so "A/C:X.TXT" becomes "C:X.TXT" and then "X.TXT"; "C:" alone ends up
  // empty.
  if (base.size() >= 2 && base[1] == ':' &&
      ((base[0] >= 'a' && base[0] <= 'z') || (base[0] >= 'A' && base[0] <= 'Z'))) {
    base.remove_prefix(2);
  }
  if (base.empty() || base == "." || base == "..") return std::string();
  return std::string(base);
}

}  // namespace velk::archiver
