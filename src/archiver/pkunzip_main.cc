// pkunzip: extracts an archive into the current directory.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "archiver/pkunzip_command.h"

int main(int argc, char** argv) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) {
    std::fprintf(stderr, "pkunzip: cannot find the current directory: %s\n", ec.message().c_str());
    return 1;
  }
  std::string errLine;
  int status =
      velk::archiver::RunPkunzip(std::vector<std::string>(argv + 1, argv + argc), cwd, &errLine);
  if (status != 0) std::fprintf(stderr, "%s\n", errLine.c_str());
  return status;
}
