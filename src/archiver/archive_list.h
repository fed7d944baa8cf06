// Reading an archive through, for what it holds: how a pack is checked
// before it counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

/// The members of the ZIP archive in `file` as its central directory lists
/// them, names and sizes, without reading their data: what an append needs
/// to know of an archive before it writes onto it. False with `*err` when
/// there is no plain central directory at the archive's end (another
/// format, ZIP64, a damaged directory).
[[nodiscard]] bool ListZipMembers(platform::File& file, std::vector<ArchiveMember>* members,
                                  std::string* err);

/// The last byte of the member named `name` (letter case aside) of the
/// archive in `file`, read through to its end (the member only); nullopt
/// for an empty member. False with `*err` when it cannot be read.
[[nodiscard]] bool ReadLastByteOf(platform::File& file, std::string_view name,
                                  std::optional<unsigned char>* last, std::string* err);

}  // namespace velk::archiver
