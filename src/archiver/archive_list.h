// Reading an archive through, for what it holds: how a pack is checked
// before it counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace velk::archiver {

/// A member as read: its name as stored and the bytes its data gave.
struct ArchiveMember {
  std::string name;
  uint64_t size = 0;
};

/// Reads every member of the archive in `file` (any format libarchive
/// reads) through to its end, so a cut or damaged archive fails here rather
/// than in whoever unpacks it. On failure `*err` gets the reason.
[[nodiscard]] bool ReadArchiveMembers(platform::File& file, std::vector<ArchiveMember>* members,
                                      std::string* err);

}  // namespace velk::archiver
