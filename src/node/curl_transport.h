// Transport on libcurl: ftp, ftps, sftp, http, https and file URLs.
#pragma once

#include <functional>
#include <string>

#include "node/settings.h"
#include "node/transport.h"

namespace velk::node {

class CurlTransport : public Transport {
 public:
  /// Takes the logins, bounds, TLS and send method from the settings. A
  /// transfer stops as soon as `stopped` says so.
  CurlTransport(const NodeSettings& settings, std::function<bool()> stopped);
  TransferResult Fetch(const std::string& url, platform::File& out, bool packetCameBefore) override;
  TransferResult Confirm(const std::string& url, int64_t length) override;
  TransferResult Send(platform::File& in, const std::string& url) override;

 private:
  NodeSettings s_;
  std::function<bool()> stopped_;
};

/// The URL that confirms a download of `url` of `length` bytes.
std::string ConfirmUrl(const std::string& url, int64_t length);

}  // namespace velk::node
