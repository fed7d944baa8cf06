// Leftover temporary files: their names, and their removal.
#include "converter/leftovers.h"

#include <algorithm>
#include <vector>

#include "converter/seen_record.h"
#include "platform/dos_path.h"

namespace velk::converter {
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

constexpr std::string_view kKeptSuffix = ".velk-keep.tmp";

// A native path's directory ("." for a bare name) and last name.
std::pair<std::string, std::string> DirAndName(std::string_view native) {
  size_t slash = native.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(native)};
  return {slash == 0 ? "/" : std::string(native.substr(0, slash)),
          std::string(native.substr(slash + 1))};
}

}  // namespace

std::string KeptCopyName(std::string_view file) {
  return "." + std::string(file) + std::string(kKeptSuffix);
}

std::string KeptCopyPath(std::string_view repNative) {
  auto [dir, name] = DirAndName(repNative);
  return (dir == "/" ? "" : dir) + "/" + KeptCopyName(name);
}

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

void RemovePackLeftovers(RunContext& run, const std::string& repNative, bool keepCopy) {
  platform::Disk& disk = run.platform.disk;
  auto [dir, file] = DirAndName(repNative);
  const std::string native = disk.NativePath(dir);
  const std::string kept = KeptCopyPath(repNative);
  for (const std::string& entry : disk.ListFiles(dir)) {
    const std::string path = native + "/" + entry;
    if (keepCopy && path == kept) continue;
    // What cannot go now stays for a run that finds it cut off, if any.
    if (IsLeftoverOf(entry, file)) (void)disk.DeleteFile(path);
  }
}

void RemoveLeftovers(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  const common::ConverterSettings& s = run.Settings;
  std::vector<std::pair<std::string, std::string>> places = {
      {".", std::string(kSeenRecordName)},
      {".", run.CommandPacketName + ".CFG"},
  };
  // Beside a REP packet only a pack leaves temporary files, and every pack
  // is in the record as pending until it has ended: the packet directories,
  // which may be large, are listed only when the record shows a pack cut
  // off, or when there is no record to show it.
  if (!run.recordFound) {
    places.emplace_back(s.NodePacketPath, s.LocalPacketName + ".REP");
    places.emplace_back(s.HostPacketPath, run.CommandPacketName + ".REP");
  }
  for (const std::string& path : run.packsCutOff) places.push_back(DirAndName(path));
  // The copy kept during a pack that was cut off is for the settling.
  std::vector<std::string> needed;
  for (const std::string& path : run.packsCutOff) needed.push_back(KeptCopyPath(path));
  for (const auto& [dir, file] : places) {
    const std::string native = disk.NativePath(dir);
    for (const std::string& entry : disk.ListFiles(dir)) {
      if (std::find(needed.begin(), needed.end(), native + "/" + entry) != needed.end()) continue;
      if (IsLeftoverOf(entry, file)) {
        // What cannot go now is tried again by the next run.
        (void)disk.DeleteFile(native + "/" + entry);
      }
    }
  }
}

void RemoveKeptCopies(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  for (const std::string& path : run.packsCutOff) {
    if (HasPendingPack(run.seen, path)) continue;  // a failed pack whose packet is not back yet
    (void)disk.RemoveOwnFile(KeptCopyPath(path));
  }
}

}  // namespace velk::converter
