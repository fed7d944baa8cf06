// pkzip's command line.
#pragma once

#include <string>
#include <vector>

namespace velk::archiver {

/// pkzip's exit status when an archive cannot be appended to as it is: the
/// caller packs it whole instead.
inline constexpr int kAppendRefused = 3;

/// pkzip's command line (`[-m] ARCHIVE` or `--append ARCHIVE FILE...`,
/// without the program name) run from the native directory `cwd`; the
/// paths are DOS paths. Returns the exit status. `*errLines` gets the lines
/// for standard error: one for each file or old member left out, and on
/// failure the error.
int RunPkzip(const std::vector<std::string>& args, const std::string& cwd,
             std::vector<std::string>* errLines);

}  // namespace velk::archiver
