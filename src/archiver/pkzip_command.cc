/*
 * Turns pkzip's arguments into one PackDirectory call and its outcome into an exit status. The
 * command line is checked in full first, so a usage error returns 2 before the disk is looked at.
 * Messages are gathered in `errLines` for the caller to print.
 */
#include "archiver/pkzip_command.h"

#include <optional>
#include <string>
#include <vector>

#include "archiver/member_names.h"
#include "archiver/zip_pack.h"
#include "platform/dos_path.h"
#include "platform/real_disk.h"

namespace velk::archiver {

int RunPkzip(const std::vector<std::string>& args, const std::string& cwd,
             std::vector<std::string>* errLines) {
  bool move = false;
  std::optional<std::string> archiveText;
  for (const std::string& a : args) {
    if (platform::DosNameEquals(a, "-m")) {
      move = true;
    } else if (a.size() > 1 && a[0] == '-') {
      errLines->push_back(OneLine("pkzip: " + a + ": unknown option"));
      return 2;
    } else if (archiveText) {
      errLines->push_back("pkzip: usage: pkzip [-m] ARCHIVE");
      return 2;
    } else {
      archiveText = a;
    }
  }
  // An empty argument still fills the optional, so it needs its own test here.
  if (!archiveText || archiveText->empty()) {
    errLines->push_back("pkzip: usage: pkzip [-m] ARCHIVE");
    return 2;
  }
  platform::NativeDirLookup lookup;
  std::string native = platform::ResolveDosPath(*archiveText, cwd, lookup);
  std::string err;
  std::vector<std::string> notes;
  bool packed = PackDirectory(cwd, native, move, &err, &notes);
  // Notes go out before the result is looked at, so a failed run reports them too, ahead of its
  // error.
  for (const std::string& note : notes) errLines->push_back(OneLine("pkzip: " + note));
  if (!packed) {
    errLines->push_back(OneLine("pkzip: " + err));
    return 1;
  }
  return 0;
}

}  // namespace velk::archiver
