// pkzip: packs the files of the current directory into a ZIP archive.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archiver/pkzip_command.h"

int main(int argc, char** argv) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) {
    std::fprintf(stderr, "pkzip: cannot find the current directory: %s\n", ec.message().c_str());
    return 1;
  }
  std::vector<std::string> errLines;
  int status =
      velk::archiver::RunPkzip(std::vector<std::string>(argv + 1, argv + argc), cwd, &errLines);
  for (const std::string& line : errLines) std::fprintf(stderr, "%s\n", line.c_str());
  return status;
}
