// The help and version answer of every program's main.
#include "platform/program_info.h"

#include <cstdio>
#include <string>

#include "velk/version.h"

namespace velk::platform {

std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program,
                                       std::string_view help, std::string_view versionNote) {
  // argv[0] is counted, so 2 means one argument; "--help" with anything after it is left to the
  // caller.
  if (argc != 2) return std::nullopt;
  std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help") {
    text = help;
  } else if (arg == "--version") {
    text = std::string(program) + " " + velk::kPackageVersion;
    if (!versionNote.empty()) text += " " + std::string(versionNote);
    text += "\n";
  } else {
    return std::nullopt;
  }
  // fwrite may only fill the buffer, so a full disk can show first at the flush; both results
  // count, and the flush runs even after a short write.
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

}  // namespace velk::platform
