// Transport on libcurl: ftp, ftps, sftp, http, https and file URLs.
#pragma once

#include <string>

#include "node/transport.h"

namespace velk::node {

class CurlTransport : public Transport {
 public:
  /// `netrc` (may be empty) holds the logins; each transfer ends after
  /// `timeoutSeconds` at the latest.
  CurlTransport(std::string netrc, int timeoutSeconds);
  TransferResult Fetch(const std::string& url, platform::File& out) override;
  TransferResult Send(platform::File& in, const std::string& url) override;

 private:
  std::string netrc_;
  int timeoutSeconds_;
};

}  // namespace velk::node
