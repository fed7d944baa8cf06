// pkzip: packs the files of the current directory into a ZIP archive.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archiver/pkzip_command.h"
#include "platform/program_info.h"

namespace {

// The statuses listed are the ones RunPkzip returns, 3 being kAppendRefused, so the text and the
// code have to change together.
constexpr std::string_view kHelp = R"(Usage: pkzip [-m] ARCHIVE
       pkzip --append [--known-end=MEMBER]... ARCHIVE FILE...
       pkzip --help | --version

Packs every regular file directly inside the current directory (not the
archive itself; a link is left out with a line on standard error) into the
ZIP archive ARCHIVE. An existing archive keeps its
other members; a member of the same name, letter case aside, is replaced.
The new archive is written beside the old one and renamed over it, so a
failure never leaves half an archive.

With --append, each FILE's bytes go onto the end of the member of the same
name, letter case aside, or become a new member when there is none; the
other members are copied as they are. Nothing already in the archive is
unpacked or packed again, so the cost is that of the new bytes. A member
can be so continued when it is stored, or deflated by this pkzip; for any
other the archive is left as it was and the exit status is 3.

  -m         move: delete the packed files once the archive is in place
  --append   append the FILEs to the archive's members
  --known-end=MEMBER  with --append: MEMBER's stream is known to end where
             it can be continued, and is not walked
  ARCHIVE    the archive's path; DOS-style paths (C:\BBS\NODE.REP) work
  -h, --help show this text and exit
  --version  show the version and exit

Exit status: 0 packed, 1 failed (the reason on standard error), 2 a wrong
command line, 3 (--append) the archive cannot be appended to as it is:
pack it whole instead.
)";

}  // namespace

int main(int argc, char** argv) {
  // -h is the short form of --help, as users of other archivers type it.
  char helpWord[] = "--help";
  // Only a lone -h is swapped; in "-h X.ZIP" it stays as typed.
  if (argc == 2 && std::string_view(argv[1]) == "-h") argv[1] = helpWord;
  if (std::optional<int> status = velk::platform::AnswerHelpOrVersion(argc, argv, "pkzip", kHelp)) {
    return *status;
  }
  std::error_code ec;
  // This directory is both what gets packed and the base for relative paths, so no job can run
  // without it.
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) {
    std::fprintf(stderr, "pkzip: cannot find the current directory: %s\n", ec.message().c_str());
    return 1;
  }
  std::vector<std::string> errLines;
  // argv + 1 leaves out the program name, so when nothing was typed RunPkzip gets an empty list
  // and answers with its usage line and status 2.
  int status =
      velk::archiver::RunPkzip(std::vector<std::string>(argv + 1, argv + argc), cwd, &errLines);
  // Printed whatever the status, since a packing that returns 0 may still report files it left
  // out. The text goes through %s because a file name in it may hold a percent sign.
  for (const std::string& line : errLines) std::fprintf(stderr, "%s\n", line.c_str());
  return status;
}
