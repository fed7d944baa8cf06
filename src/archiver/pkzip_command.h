// pkzip's command line.
#pragma once

#include <string>
#include <vector>

namespace velk::archiver {

/// pkzip's command line (`[-m] ARCHIVE`, without the program name) run from
/// the native directory `cwd`; ARCHIVE is a DOS path. Returns the exit
/// status. `*errLines` gets the lines for standard error: one for each file
/// or old member left out, and on failure the error.
int RunPkzip(const std::vector<std::string>& args, const std::string& cwd,
             std::vector<std::string>* errLines);

}  // namespace velk::archiver
