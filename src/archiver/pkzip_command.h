// pkzip's command line.
#pragma once

#include <string>
#include <vector>

namespace velk::archiver {

/// pkzip's command line (`[-m] ARCHIVE`, without the program name) run from
/// the native directory `cwd`; ARCHIVE is a DOS path. Returns the exit
/// status; on failure `*errLine` gets the line for standard error.
int RunPkzip(const std::vector<std::string>& args, const std::string& cwd, std::string* errLine);

}  // namespace velk::archiver
