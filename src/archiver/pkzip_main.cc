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
  std::string errLine;
  int status =
      velk::archiver::RunPkzip(std::vector<std::string>(argv + 1, argv + argc), cwd, &errLine);
  if (status != 0) std::fprintf(stderr, "%s\n", errLine.c_str());
  return status;
}
