/*
 * Copies libarchive's error text, putting a fixed phrase for a null or empty one.
 */
#include "archiver/archive_io.h"

namespace velk::archiver {

std::string ArchiveText(archive* a) {
  const char* s = archive_error_string(a);
  return (s != nullptr && *s != '\0') ? std::string(s) : std::string("unknown error");
}

}  // namespace velk::archiver
