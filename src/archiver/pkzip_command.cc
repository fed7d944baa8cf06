/*
 * Turns pkzip's arguments into one of two jobs, packing a directory or appending files to an
 * archive's members, and the outcome into an exit status and lines for standard error. A first
 * argument of --append hands the whole list to RunAppend; any other list is read as an optional -m
 * and one archive. Paths are resolved from cwd before the archive code gets them, and a wrong
 * command line returns 2 before anything is packed.
 */
#include "archiver/pkzip_command.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/member_names.h"
#include "archiver/zip_append.h"
#include "archiver/zip_pack.h"
#include "platform/dos_path.h"
#include "platform/real_disk.h"

namespace velk::archiver {

namespace {

constexpr const char* kAppendUsage =
    "pkzip: usage: pkzip --append [--known-end=MEMBER]... ARCHIVE FILE...";
constexpr std::string_view kKnownEnd = "--known-end=";

// `--append [--known-end=MEMBER]... ARCHIVE FILE...`: each FILE's bytes
// onto the member of its name, the members named known not walked. Every
// path is a DOS path, resolved from `cwd`.
int RunAppend(std::vector<std::string> args, const std::string& cwd,
              std::vector<std::string>* errLines) {
  std::vector<std::string> knownEnds;
  // args[0] stays "--append", so each erase brings the next option to index 1: --append
  // --known-end=A X.ZIP F leaves A in knownEnds and X.ZIP at args[1]. The first other argument
  // ends the loop, so a later --known-end= is taken for a file.
  while (args.size() > 1 && args[1].starts_with(kKnownEnd)) {
    knownEnds.push_back(args[1].substr(kKnownEnd.size()));
    args.erase(args.begin() + 1);
  }
  if (args.size() < 3 || args[1].empty()) {
    errLines->push_back(kAppendUsage);
    return 2;
  }
  platform::NativeDirLookup lookup;
  const std::string archive = platform::ResolveDosPath(args[1], cwd, lookup);
  std::vector<AppendFile> files;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i].empty()) {
      errLines->push_back(kAppendUsage);
      return 2;
    }
    const std::string native = platform::ResolveDosPath(args[i], cwd, lookup);
    files.push_back({MemberBaseName(native), native});
  }
  std::string err;
  // Only a refusal returns 3, which tells the caller to pack whole; a failure falls through to 1.
  switch (AppendToArchive(archive, files, &err, knownEnds)) {
    case AppendOutcome::kAppended:
      return 0;
    case AppendOutcome::kRefused:
      errLines->push_back(OneLine("pkzip: " + err + "; pack it whole instead"));
      return kAppendRefused;
    case AppendOutcome::kFailed:
      break;
  }
  errLines->push_back(OneLine("pkzip: " + err));
  return 1;
}

}  // namespace

int RunPkzip(const std::vector<std::string>& args, const std::string& cwd,
             std::vector<std::string>* errLines) {
  if (!args.empty() && args[0] == "--append") return RunAppend(args, cwd, errLines);
  bool move = false;
  std::optional<std::string> archiveText;
  for (const std::string& a : args) {
    if (platform::DosNameEquals(a, "-m")) {
      // The size test lets a lone "-" through as an archive name.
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
  if (!archiveText || archiveText->empty()) {
    errLines->push_back("pkzip: usage: pkzip [-m] ARCHIVE");
    return 2;
  }
  platform::NativeDirLookup lookup;
  std::string native = platform::ResolveDosPath(*archiveText, cwd, lookup);
  std::string err;
  std::vector<std::string> notes;
  bool packed = PackDirectory(cwd, native, move, &err, &notes);
  // Added before the result is tested, because a successful packing can have notes too.
  for (const std::string& note : notes) errLines->push_back(OneLine("pkzip: " + note));
  if (!packed) {
    errLines->push_back(OneLine("pkzip: " + err));
    return 1;
  }
  return 0;
}

}  // namespace velk::archiver
