// --help and --version, the same for every program: given as the only
// argument, the program's help text or its name and version goes to
// standard output and the program ends, having done nothing else.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "velk/version.h"

namespace velk::common {

/// The exit status when the arguments ask for the help or the version
/// (1 when standard output cannot take it), nullopt for any other command
/// line.
inline std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program,
                                              std::string_view help) {
  if (argc != 2) return std::nullopt;
  std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help") {
    text = help;
  } else if (arg == "--version") {
    text = std::string(program) + " " + velk::kVersion + "\n";
  } else {
    return std::nullopt;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return std::fflush(stdout) == 0 && ok ? 0 : 1;
}

}  // namespace velk::common
