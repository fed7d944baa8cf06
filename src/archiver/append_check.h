// The check of an archive pkzip --append made, against the archive as it
// was and the bytes appended: it reads what the append copied at the speed
// of a comparison and inflates only what it deflated, so that its cost
// follows what was appended, not what the archive held before.
#pragma once

#include <string>
#include <vector>

#include "archiver/archive_list.h"
#include "platform/disk.h"

namespace velk::archiver {

/// A file's bytes appended onto the member of its name, or added as a new
/// member when the archive had none.
struct AppendedBytes {
  std::string member;               ///< compared letter case aside
  platform::File* bytes = nullptr;  ///< only what was appended
};

/// What is wrong with `after` as the ZIP archive `before` with `appended`
/// put on, "" when it is exactly that:
///  - its central directory lists every member of `before` under the same
///    name, and a new member for each file no member took, nothing else;
///  - a member nothing was appended to has the same method, CRC and sizes,
///    and its data is byte for byte the earlier data;
///  - a deflated member appended to holds the earlier stream without its
///    closing empty block byte for byte, then a stream of its own that
///    inflates to exactly the appended bytes and ends where the data ends;
///    a stored one the earlier data, then the bytes themselves;
///  - its size is the earlier size plus the appended bytes', its CRC the
///    earlier CRC joined with theirs, its local header says the same;
///  - a new member inflates (or holds) exactly its file's bytes.
/// `*members` gets the names and sizes `after` lists.
std::string AppendedArchiveFault(platform::File& before, platform::File& after,
                                 const std::vector<AppendedBytes>& appended,
                                 std::vector<ArchiveMember>* members);

}  // namespace velk::archiver
