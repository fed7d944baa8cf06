#include "archiver/pkzip_command.h"

#include <optional>

#include "archiver/archive_io.h"
#include "archiver/pack.h"
#include "platform/dos_path.h"
#include "platform/real_disk.h"

namespace velk::archiver {

int RunPkzip(const std::vector<std::string>& args, const std::string& cwd, std::string* errLine) {
  bool move = false;
  std::optional<std::string> archiveText;
  for (const std::string& a : args) {
    if (platform::DosNameEquals(a, "-m")) {
      move = true;
    } else if (a.size() > 1 && a[0] == '-') {
      *errLine = OneLine("pkzip: " + a + ": unknown option");
      return 2;
    } else if (archiveText) {
      *errLine = "pkzip: usage: pkzip [-m] ARCHIVE";
      return 2;
    } else {
      archiveText = a;
    }
  }
  if (!archiveText || archiveText->empty()) {
    *errLine = "pkzip: usage: pkzip [-m] ARCHIVE";
    return 2;
  }
  std::string native = platform::ResolveDosPath(*archiveText, cwd, platform::ListNativeDir);
  std::string err;
  if (!PackDirectory(cwd, native, move, &err)) {
    *errLine = OneLine("pkzip: " + err);
    return 1;
  }
  return 0;
}

}  // namespace velk::archiver
