// libcurl transfers: one easy handle each, certificate and host checked,
// bounded in time, logins from the netrc file only.
#include "node/curl_transport.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace velk::node {
namespace {

constexpr char kProtocols[] = "ftp,ftps,sftp,http,https,file";
// A redirect never leaves the web, so it cannot turn into a local file.
constexpr char kRedirectProtocols[] = "http,https";
constexpr long kConnectSeconds = 30;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct Cursor {
  platform::File* file;
  int64_t offset = 0;
  bool failed = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Cursor*>(user);
  size_t n = size * count;
  if (!c->file->WriteAt(c->offset, data, n)) {
    c->failed = true;
    return 0;  // ends the transfer with a write error
  }
  c->offset += static_cast<int64_t>(n);
  return n;
}

size_t ReadFromFile(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Cursor*>(user);
  int64_t n = c->file->ReadAt(c->offset, data, size * count);
  if (n < 0) {
    c->failed = true;
    return CURL_READFUNC_ABORT;
  }
  c->offset += n;
  return static_cast<size_t>(n);
}

std::string SchemeOf(const std::string& url) {
  size_t colon = url.find(':');
  std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return scheme;
}

// True when a file: URL names a file that is not there in a directory that
// is (as opposed to a file that cannot be read, or a wrong directory).
bool LocalFileMissing(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  char* path = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) {
    return false;
  }
  std::string file(path);
  curl_free(path);
  std::string dir = file.substr(0, file.rfind('/') + 1);
  struct stat st;
  return stat(file.c_str(), &st) != 0 && errno == ENOENT && stat(dir.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

}  // namespace

CurlTransport::CurlTransport(std::string netrc, int timeoutSeconds)
    : netrc_(std::move(netrc)), timeoutSeconds_(timeoutSeconds) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

namespace {

// The options every transfer shares. `errors` receives libcurl's message.
std::unique_ptr<CURL, EasyDeleter> NewTransfer(const std::string& url, const std::string& netrc,
                                               int timeoutSeconds, char* errors) {
  std::unique_ptr<CURL, EasyDeleter> c(curl_easy_init());
  if (!c) return c;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kRedirectProtocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, std::min<long>(kConnectSeconds, timeoutSeconds));
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An sftp host must be one the account's user already trusts.
  if (const char* home = std::getenv("HOME")) {
    std::string knownHosts = std::string(home) + "/.ssh/known_hosts";
    curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, knownHosts.c_str());
  }
  if (!netrc.empty()) {
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    curl_easy_setopt(h, CURLOPT_NETRC_FILE, netrc.c_str());
  }
  return c;
}

TransferResult Failure(CURLcode code, const char* errors) {
  return {TransferOutcome::kFailed, errors[0] != '\0' ? errors : curl_easy_strerror(code)};
}

}  // namespace

TransferResult CurlTransport::Fetch(const std::string& url, platform::File& out) {
  char errors[CURL_ERROR_SIZE] = {};
  auto c = NewTransfer(url, netrc_, timeoutSeconds_, errors);
  if (!c) return {TransferOutcome::kFailed, "cannot start a transfer"};
  Cursor cursor{&out};
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &cursor);
  CURLcode rc = curl_easy_perform(c.get());
  if (rc == CURLE_OK) return {TransferOutcome::kDone, ""};
  if (cursor.failed) return {TransferOutcome::kFailed, "cannot write the packet"};
  if (rc == CURLE_REMOTE_FILE_NOT_FOUND) return {TransferOutcome::kNothingThere, ""};
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 404 || status == 410) return {TransferOutcome::kNothingThere, ""};
  }
  if (rc == CURLE_FILE_COULDNT_READ_FILE && SchemeOf(url) == "file" && LocalFileMissing(url)) {
    return {TransferOutcome::kNothingThere, ""};
  }
  return Failure(rc, errors);
}

TransferResult CurlTransport::Send(platform::File& in, const std::string& url) {
  char errors[CURL_ERROR_SIZE] = {};
  auto c = NewTransfer(url, netrc_, timeoutSeconds_, errors);
  if (!c) return {TransferOutcome::kFailed, "cannot start a transfer"};
  Cursor cursor{&in};
  curl_easy_setopt(c.get(), CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, ReadFromFile);
  curl_easy_setopt(c.get(), CURLOPT_READDATA, &cursor);
  curl_easy_setopt(c.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(in.Size()));
  CURLcode rc = curl_easy_perform(c.get());
  if (cursor.failed) return {TransferOutcome::kFailed, "cannot read the packet"};
  if (rc != CURLE_OK) return Failure(rc, errors);
  return {TransferOutcome::kDone, ""};
}

}  // namespace velk::node
