// --help and --version, the same for every program: given as the only
// argument, the program's help text or its name and version goes to
// standard output and the program ends, having done nothing else.
#pragma once

#include <optional>
#include <string_view>

namespace velk::platform {

/// The exit status when the arguments ask for the help or the version
/// (1 when standard output cannot take it), nullopt for any other command
/// line. `versionNote`, when given, follows the release on the version
/// line, for a program that shows a version of its own elsewhere.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string_view program,
                                       std::string_view help, std::string_view versionNote = {});

}  // namespace velk::platform
