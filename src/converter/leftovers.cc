// Leftover temporary files: their names, and their removal.
#include "converter/leftovers.h"

#include <algorithm>

#include "common/hub_control.h"
#include "common/run_counts.h"
#include "common/seen_record.h"
#include "platform/dos_path.h"

namespace velk::converter {

using common::kCountsName;
using common::kKeptSuffix;
using common::kSeenRecordName;

namespace {

bool HexDigits(std::string_view text, size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool Digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A native path's directory ("." for a bare name) and last name.
std::pair<std::string, std::string> DirAndName(std::string_view native) {
  size_t slash = native.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(native)};
  return {slash == 0 ? "/" : std::string(native.substr(0, slash)),
          std::string(native.substr(slash + 1))};
}

}  // namespace

bool IsLeftoverOf(std::string_view entry, std::string_view file) {
  if (file.empty() || entry.size() < file.size() + 6 || entry[0] != '.' ||
      !platform::DosNameEquals(entry.substr(1, file.size()), file) ||
      entry[file.size() + 1] != '.' || !entry.ends_with(".tmp")) {
    return false;
  }
  std::string_view middle = entry.substr(file.size() + 2, entry.size() - file.size() - 6);
  if (HexDigits(middle, 8) || middle == kKeptSuffix.substr(1, kKeptSuffix.size() - 5)) return true;
  constexpr std::string_view kPkzip = "pkzip-";
  if (!middle.starts_with(kPkzip)) return false;
  middle.remove_prefix(kPkzip.size());
  return middle.size() > 9 && HexDigits(middle.substr(0, 8), 8) && middle[8] == '-' &&
         Digits(middle.substr(9));
}

bool IsKeptCopyOf(std::string_view entry, std::string_view file) {
  return entry.size() == file.size() + 1 + kKeptSuffix.size() && entry[0] == '.' &&
         platform::DosNameEquals(entry.substr(1, file.size()), file) &&
         entry.ends_with(kKeptSuffix);
}

void RemovePackLeftovers(RunContext& run, const std::string& repNative) {
  platform::Disk& disk = run.platform.disk;
  auto [dir, file] = DirAndName(repNative);
  const std::string native = disk.NativePath(dir);
  for (const std::string& entry : disk.ListFiles(dir)) {
    // The kept copy is the pack's own to remove or keep.
    if (IsKeptCopyOf(entry, file)) continue;
    // What cannot go now stays for a run that finds it cut off, if any.
    if (IsLeftoverOf(entry, file)) (void)disk.DeleteFile(native + "/" + entry);
  }
}

std::string UnexplainedCopyLine(std::string_view rep, std::string_view kept) {
  const std::string r(rep);
  return std::string(kept) + " is the copy of " + r +
         " kept by a pack that failed, and no record says it is stale: if it is the packet as it"
         " should be, move it over " +
         r + "; if not, delete it. Nothing is packed into " + r + " while it is there.";
}

void RemoveLeftovers(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  // The REP packets' directories are the REP guard's to sweep.
  const std::string native = disk.NativePath(".");
  for (const std::string& entry : disk.ListFiles(".")) {
    // What cannot go now is tried again by the next run.
    // Every file a run writes beside and renames here: the record, the
    // counts, the configuration, the return paths and the control queue.
    const std::string& name = run.CommandPacketName;
    if (IsLeftoverOf(entry, kSeenRecordName) || IsLeftoverOf(entry, kCountsName) ||
        IsLeftoverOf(entry, name + ".CFG") || IsLeftoverOf(entry, name + ".RTE") ||
        IsLeftoverOf(entry, name + std::string(common::kControlQueueExtension)) ||
        IsLeftoverOf(entry, name + std::string(common::kControlSentExtension))) {
      (void)disk.DeleteFile(native + "/" + entry);
    }
  }
}

}  // namespace velk::converter
