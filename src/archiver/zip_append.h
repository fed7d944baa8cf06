// Appending bytes to members of an existing ZIP archive without inflating
// or deflating what they hold: a member whose deflate stream pkzip made
// (deflate_member.h) is continued after its last piece, a stored member
// grows by the bytes themselves.
#pragma once

#include <string>
#include <vector>

namespace velk::archiver {

/// A file whose bytes go onto the member of its name.
struct AppendFile {
  std::string member;  ///< the member's name, compared case-blind
  std::string path;    ///< the native path of the bytes to append
};

enum class AppendOutcome {
  kAppended,
  kRefused,  ///< the archive cannot be so continued: it must be packed whole
  kFailed,   ///< it could not be written (a read or write error, a file that changed)
};

/// Appends each file's bytes to the member of the ZIP archive `archivePath`
/// of the same name, or adds the file as a new member when there is none;
/// a missing archive is made anew. Every other member is copied over
/// byte for byte. The new archive is written beside the old one under a
/// temporary name, synced and renamed over it, so a failure or a stop
/// leaves the old archive as it was.
///
/// Refused, with the reason, when the archive or a member to append to is
/// not one that can be continued: ZIP64, encrypted or split archives,
/// members that are not plain files or share a name letter case aside, a
/// method other than stored or deflate, and a deflate stream that does not
/// end as pkzip ends its own (walked whole: its final block an empty one in
/// its last two bytes, after a byte-aligned block, and the data inflating
/// to the member's size). Also refused when the result would need ZIP64.
/// `*err` gets "NAME: reason".
///
/// A member named in `knownEnds` (letter case aside) is not walked: the
/// caller vouches that its stream ends where it can be continued, and only
/// its last two bytes are checked for the closing block. velk names only
/// members its record shows this pkzip continued, in a packet whose bytes
/// are still those it checked after that append.
[[nodiscard]] AppendOutcome AppendToArchive(const std::string& archivePath,
                                            const std::vector<AppendFile>& files, std::string* err,
                                            const std::vector<std::string>& knownEnds = {});

}  // namespace velk::archiver
