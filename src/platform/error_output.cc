// The process's standard error behind ErrorOutput.
#include "platform/error_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace velk::platform {

void StandardError::Line(std::string_view text) {
  std::string line(text);
  line += '\n';
  // One write per line, so lines of the archivers do not run into it.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

ErrorOutput& ProcessStandardError() {
  // Standard error is one per process, as this is.
  static StandardError standardError;
  return standardError;
}

std::optional<FileIdentity> StandardErrorIdentity() {
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0) return std::nullopt;
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  return id;
}

}  // namespace velk::platform
