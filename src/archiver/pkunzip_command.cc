#include "archiver/pkunzip_command.h"

#include <filesystem>
#include <system_error>

#include "archiver/archive_io.h"
#include "archiver/extract.h"
#include "platform/dos_path.h"
#include "platform/real_disk.h"

namespace velk::archiver {

int RunPkunzip(const std::vector<std::string>& args, const std::string& cwd, std::string* errLine) {
  if (args.size() == 1 && args[0].size() > 1 && args[0][0] == '-') {
    *errLine = OneLine("pkunzip: " + args[0] + ": unknown option");
    return 2;
  }
  if (args.size() != 1 || args[0].empty()) {
    *errLine = "pkunzip: usage: pkunzip ARCHIVE";
    return 2;
  }
  platform::NativeDirLookup lookup;
  std::string native = platform::ResolveDosPath(args[0], cwd, lookup);
  // libarchive reads an empty file as an archive with no members: a
  // truncated download would pass as a packet with nothing in it.
  std::error_code ec;
  if (std::filesystem::is_regular_file(native, ec) && std::filesystem::file_size(native, ec) == 0 &&
      !ec) {
    *errLine = OneLine("pkunzip: " + native + ": empty file, not an archive");
    return 1;
  }
  std::string err;
  if (!ExtractArchive(native, cwd, &err)) {
    *errLine = OneLine("pkunzip: " + err);
    return 1;
  }
  return 0;
}

}  // namespace velk::archiver
