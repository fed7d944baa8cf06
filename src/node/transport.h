// Moving packets to and from the host: fetching a URL into an open file and
// sending an open file to a URL.
#pragma once

#include <string>

#include "platform/disk.h"

namespace velk::node {

enum class TransferOutcome {
  kDone,
  kNothingThere,  ///< the remote file does not exist (FTP 550, HTTP 404, no such file)
  kFailed,
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::kFailed;
  std::string message;  ///< why it failed; never holds a password
};

class Transport {
 public:
  virtual ~Transport() = default;
  /// Writes the URL's contents into `out` from offset 0.
  virtual TransferResult Fetch(const std::string& url, platform::File& out) = 0;
  /// Sends the whole of `in` to the URL.
  virtual TransferResult Send(platform::File& in, const std::string& url) = 0;
};

}  // namespace velk::node
