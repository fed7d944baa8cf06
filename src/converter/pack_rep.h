// Packing the REP work directory into the REP packet, and the removal of
// both work directories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/archive_list.h"
#include "converter/run.h"

namespace velk::converter {

/// Packs "VELKREP" into the REP packet with the configured pack command,
/// reports "Done" or "Not successful", removes both work directories and
/// shows "Conversion completed.". The message files must be closed.
///
/// The pack is recorded as about to happen (with `fingerprint`, the message
/// file's and the control queue's as JoinFingerprints joins them) before
/// the command starts and as done once it has packed, so a
/// run ended in between leaves the next run able to tell. A REP packet that
/// was there before is copied aside first and put back when the pack fails;
/// a pack fails when the command ends with a nonzero status, leaves the
/// REP packet as it was, or leaves one that does not open whole as an
/// archive carrying the message file (and HEADERS.DAT, when one was
/// written) at the size written. Returns whether it packed.
bool PackRep(RunContext& run, std::string_view fingerprint);

/// A file the REP packet must carry: its name and size as written.
struct PackedFile {
  std::string name;
  uint64_t size = 0;
};

/// What is wrong with a packed REP packet of these members ("holds no
/// NAME.MSG", "holds NAME.MSG of N bytes, not M"), "" when it carries each
/// of `files` at its size. Names compare letter case aside, by base name.
std::string PackedRepFault(const std::vector<archiver::ArchiveMember>& members,
                           const std::vector<PackedFile>& files);

/// Deletes the files of "VELKQWK" and "VELKREP" and removes both; the
/// starting directory must be current. Failures are not reported.
void RemoveWorkDirectories(RunContext& run);

}  // namespace velk::converter
