// The process's standard error behind ErrorOutput.
#include "platform/error_output.h"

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

}  // namespace velk::platform
