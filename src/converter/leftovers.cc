// Leftover temporary files: their names, and their removal.
#include "converter/leftovers.h"

#include <algorithm>
#include <vector>

#include "common/dos_text.h"
#include "converter/seen_record.h"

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

}  // namespace

std::string KeptCopyName(std::string_view file) {
  return "." + std::string(file) + std::string(kKeptSuffix);
}

std::string KeptCopyPath(std::string_view repNative) {
  size_t slash = repNative.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? "." : repNative.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? repNative : repNative.substr(slash + 1);
  return std::string(dir) + "/" + KeptCopyName(name);
}

bool IsLeftoverOf(std::string_view entry, std::string_view file) {
  if (file.empty() || entry.size() < file.size() + 6 || entry[0] != '.' ||
      common::DosUpper(entry.substr(1, file.size())) != common::DosUpper(file) ||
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

void RemoveLeftovers(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  const common::ConverterSettings& s = run.Settings;
  const std::pair<std::string, std::string> files[] = {
      {".", std::string(kSeenRecordName)},
      {".", run.CommandPacketName + ".CFG"},
      {s.NodePacketPath, s.LocalPacketName + ".REP"},
      {s.HostPacketPath, run.CommandPacketName + ".REP"},
  };
  // The copy of a packet whose failed pack could not put it back yet stays.
  std::vector<std::string> needed;
  for (const RepRecord& rep : run.seen.reps) {
    if (rep.pending) needed.push_back(KeptCopyPath(rep.path));
  }
  for (const auto& [dir, file] : files) {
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

}  // namespace velk::converter
