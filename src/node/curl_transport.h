// Transport on libcurl: ftp, ftps, sftp, http, https and file URLs.
#pragma once

#include <functional>
#include <string>

#include "node/settings.h"
#include "node/transport.h"
#include "platform/disk.h"

namespace velk::node {

/// What a look at the host's packet found, for velk-node --check.
enum class ProbeOutcome {
  kWaits,         ///< logged in, and a packet waits (or is listed)
  kNone,          ///< logged in, and no packet waits
  kBusy,          ///< the host answered "not now"
  kLoginRefused,  ///< the host refused the login
  kUnreachable,   ///< no answer, or one the check cannot take
  kWrongUrl,      ///< the directory of the URL is not there
};

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::kUnreachable;
  std::string message;  ///< what the host answered; never holds a password
};

class CurlTransport : public Transport {
 public:
  /// Takes the logins, bounds, TLS and send method from the settings. A
  /// transfer stops as soon as `stopped` says so. A file: SEND URL is
  /// written through `disk`.
  CurlTransport(const NodeSettings& settings, std::function<bool()> stopped, platform::Disk& disk);
  TransferResult Fetch(const std::string& url, platform::File& out, bool packetCameBefore) override;
  TransferResult Confirm(const std::string& url, int64_t length) override;
  TransferResult Send(platform::File& in, const std::string& url) override;
  /// Logs in and looks whether a packet waits at `url`, moving none: over
  /// http(s) a GET ended at the first byte of its body (unconfirmed, so
  /// the host offers the packet again), over ftp, ftps and sftp a listing
  /// of the URL's directory (kWaits when it lists the file), for file: the
  /// file.
  ProbeResult Probe(const std::string& url, bool packetCameBefore);

 private:
  NodeSettings settings_;
  std::function<bool()> stopped_;
  platform::Disk& disk_;
};

/// The URL that confirms a download of `url` of `length` bytes.
std::string ConfirmUrl(const std::string& url, int64_t length);

}  // namespace velk::node
