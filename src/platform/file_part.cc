/*
 * Takes the length from the open file and applies the limit before any memory is reserved for the
 * contents.
 */
#include "platform/file_part.h"

#include <memory>

namespace velk::platform {

PartRead ReadFilePart(Disk& disk, std::string_view dosPath, Links links, int64_t limit,
                      Longer longer, std::string* out) {
  out->clear();
  std::unique_ptr<File> file = disk.Open(dosPath, OpenMode::kRead, links);
  if (!file) return PartRead::kCannotOpen;
  const int64_t size = file->Size();
  if (size < 0) return PartRead::kFailed;
  if (size > limit && longer == Longer::kRefuse) return PartRead::kTooLong;
  // With a limit of 100, a file of 250 bytes is read from offset 150 and one of 80 from 0.
  const int64_t from = size > limit ? size - limit : 0;
  out->assign(static_cast<size_t>(size - from), '\0');
  const int64_t got = out->empty() ? 0 : file->ReadAt(from, out->data(), out->size());
  (void)file->Close();  // read only
  // Part of the wanted range is never handed out as if it were whole.
  if (got != size - from) {
    out->clear();
    return PartRead::kFailed;
  }
  return from > 0 ? PartRead::kTail : PartRead::kRead;
}

}  // namespace velk::platform
