// Standard error as a service beside the console: the lines the programs
// and the archiver runner write there go through it, so tests read them
// from a fake instead of the process's stream.
#pragma once

#include <optional>
#include <string_view>

#include "platform/disk.h"

namespace velk::platform {

class ErrorOutput {
 public:
  virtual ~ErrorOutput() = default;
  /// Writes the text as one line; the line end is added.
  virtual void Line(std::string_view text) = 0;
};

/// The process's standard error, unbuffered as it is.
class StandardError : public ErrorOutput {
 public:
  void Line(std::string_view text) override;
};

/// The process's standard error, for the services that were given no other.
ErrorOutput& ProcessStandardError();

/// The device and inode of the file the process's standard error is (to
/// tell whether it is the journal's stream); nullopt when it cannot be told.
std::optional<FileIdentity> StandardErrorIdentity();

}  // namespace velk::platform
