/*
 * Carries out the pkunzip command without printing: it checks the arguments, resolves the
 * DOS-style path against `cwd` and extracts into `cwd`, returning the exit status and leaving a
 * one-line reason for the caller.
 */
#include "archiver/pkunzip_command.h"

#include "archiver/archive_io.h"
#include "archiver/extract.h"
#include "platform/dos_path.h"
#include "platform/real_disk.h"

namespace velk::archiver {

int RunPkunzip(const std::vector<std::string>& args, const std::string& cwd, std::string* errLine) {
  if (args.size() != 1 || args[0].empty()) {
    *errLine = "pkunzip: usage: pkunzip ARCHIVE";
    return 2;
  }
  platform::NativeDirLookup lookup;
  std::string native = platform::ResolveDosPath(args[0], cwd, lookup);
  std::string err;
  if (!ExtractArchive(native, cwd, &err)) {
    *errLine = OneLine("pkunzip: " + err);
    return 1;
  }
  return 0;
}

}  // namespace velk::archiver
