// Moving packets to and from the host: fetching a URL into an open file,
// confirming a download, and sending an open file to a URL.
#pragma once

#include <cstdint>
#include <string>

#include "platform/disk.h"

namespace velk::node {

enum class TransferOutcome {
  kDone,
  kNothingThere,  ///< no packet this time (FTP 550, HTTP 204, 404 or 410, no such file)
  kTryLater,      ///< the host is busy or still holds our last packet: not a failure
  kUnreachable,   ///< no answer from the host: try later
  kFailed,
  kSetupFault,  ///< a failure the sysop mends in SETTINGS or the netrc file
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::kFailed;
  std::string message;  ///< why it failed or must wait; never holds a password
};

class Transport {
 public:
  virtual ~Transport() = default;
  /// Writes the URL's contents into `out` from offset 0. `packetCameBefore`:
  /// a packet has come from this URL before, so that its "not found" is no
  /// packet this time rather than a wrong URL.
  virtual TransferResult Fetch(const std::string& url, platform::File& out,
                               bool packetCameBefore) = 0;
  /// Tells a web host that the packet fetched from `url` arrived whole, so
  /// it does not serve it again.
  virtual TransferResult Confirm(const std::string& url, int64_t length) = 0;
  /// Sends the whole of `in` to the URL; kTryLater when the host has not
  /// taken the packet sent before.
  virtual TransferResult Send(platform::File& in, const std::string& url) = 0;
};

}  // namespace velk::node
