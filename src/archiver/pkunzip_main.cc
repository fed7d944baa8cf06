// pkunzip: extracts an archive into the current directory.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archiver/pkunzip_command.h"
#include "platform/program_info.h"

namespace {

// The limits quoted here are the defaults of ExtractLimits (2 << 30 bytes a member, 4 << 30 in
// all, 10000 entries), which RunPkunzip takes by passing none of its own, so a change there has to
// be made here too.
constexpr std::string_view kHelp = R"(Usage: pkunzip ARCHIVE
       pkunzip --help | --version

Extracts every regular-file member of ARCHIVE into the current directory
under its base name only (folders inside the archive are dropped),
overwriting files of the same name and never writing outside the current
directory; links and devices are skipped. ZIP, LHA, 7z, RAR, tar and the
other formats that libarchive reads are accepted (plain ZIP is read without
libarchive, which is loaded only for the others). An archive is unpacked
whole or not at all: one with a member past 2 GiB, more than 4 GiB in all,
more than 10,000 members, ZIP entries whose data overlap or names that
cannot be read is refused.

  ARCHIVE    the archive's path; DOS-style paths (C:\BBS\HOST.QWK) work
  -h, --help show this text and exit
  --version  show the version and exit

Exit status: 0 extracted, 1 failed (the reason on standard error), 2 a
wrong command line.
)";

}  // namespace

int main(int argc, char** argv) {
  // -h is the short form of --help, as users of other archivers type it.
  char helpWord[] = "--help";
  // argv holds char*, so the replacement is a writable array, and a local of main so that it lives
  // as long as argv is read.
  if (argc == 2 && std::string_view(argv[1]) == "-h") argv[1] = helpWord;
  // Comes before the current directory is looked up, so the help shows even where that lookup
  // fails. No value means there is a command to run.
  if (std::optional<int> status =
          velk::platform::AnswerHelpOrVersion(argc, argv, "pkunzip", kHelp)) {
    return *status;
  }
  std::error_code ec;
  // With ec given, a failure yields an empty path instead of an exception.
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
