// libcurl transfers: one easy handle each, certificate and host checked,
// bounded in time, logins from the netrc file only. Every option is checked
// as it is set: one that libcurl refuses fails the transfer.
#include "node/curl_transport.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velk::node {
namespace {

constexpr char kProtocols[] = "ftp,ftps,sftp,http,https,file";
constexpr long kConnectSeconds = 30;
constexpr int kMaxRedirects = 5;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool IsWeb(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The host part of a URL, lower-cased, or empty.
std::string HostOf(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  char* host = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return "";
  }
  std::string out = host;
  curl_free(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}
bool IsFtp(const std::string& scheme) { return scheme == "ftp" || scheme == "ftps"; }

// One transfer's handle and whether every option took.
class Transfer {
 public:
  explicit Transfer(const std::string& url) : h_(curl_easy_init()), scheme_(SchemeOf(url)) {
    errors_[0] = '\0';
    if (!h_) {
      refused_ = "cannot start a transfer";
      return;
    }
    Set(CURLOPT_ERRORBUFFER, errors_);
    Set(CURLOPT_URL, url.c_str());
  }
  template <typename T>
  void Set(CURLoption option, T value) {
    if (h_ && refused_.empty() && curl_easy_setopt(h_.get(), option, value) != CURLE_OK) {
      refused_ = "libcurl refuses a transfer option (" + std::to_string(option) + ")";
    }
  }
  CURL* get() const { return h_.get(); }
  const std::string& scheme() const { return scheme_; }
  /// Why the transfer may not go ahead, or empty.
  const std::string& refused() const { return refused_; }
  long ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(h_.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  TransferResult Failure(CURLcode code) const {
    return {TransferOutcome::kFailed, errors_[0] != '\0' ? errors_ : curl_easy_strerror(code)};
  }

 private:
  std::unique_ptr<CURL, EasyDeleter> h_;
  std::string scheme_;
  char errors_[CURL_ERROR_SIZE];
  std::string refused_;
};

struct Cursor {
  platform::File* file;
  CURL* handle = nullptr;
  bool web = false;  ///< only a 200 answer's body is the packet
  int64_t limit = INT64_MAX;
  int64_t offset = 0;
  bool failed = false;
  bool tooLarge = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* user) {
  auto* c = static_cast<Cursor*>(user);
  size_t n = size * count;
  if (c->web) {
    long code = 0;
    curl_easy_getinfo(c->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return n;  // an error page or a redirect's body
  }
  if (static_cast<int64_t>(n) > c->limit - c->offset) {
    c->tooLarge = true;
    return 0;
  }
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

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The decoded path of a file: URL, or empty.
std::string LocalPath(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  char* path = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) {
    return "";
  }
  std::string file(path);
  curl_free(path);
  return file;
}

std::string DirectoryPart(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// True when a file: URL names a file that is not there in a directory that
// is (as opposed to a file that cannot be read, or a wrong directory).
bool LocalFileMissing(const std::string& url) {
  std::string file = LocalPath(url);
  struct stat st;
  return !file.empty() && lstat(file.c_str(), &st) != 0 && errno == ENOENT &&
         stat(DirectoryPart(file).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An FTP answer that means "not now": 421 (one session per account, or
// the server is closing) and 451 (packing timed out or already running).
bool FtpBusy(long code) { return code == 421 || code == 451; }

TransferResult FtpBusyResult(long code) {
  return {TransferOutcome::kTryLater,
          "the host answered " + std::to_string(code) + " (busy); try again later"};
}

}  // namespace

std::string ConfirmUrl(const std::string& url, int64_t length) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") +
         "received=" + std::to_string(length);
}

CurlTransport::CurlTransport(const NodeSettings& settings, std::function<bool()> stopped)
    : s_(settings), stopped_(std::move(stopped)) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

namespace {

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* stopped = static_cast<const std::function<bool()>*>(user);
  return *stopped && (*stopped)() ? 1 : 0;  // nonzero aborts the transfer
}

// The options every transfer shares. Redirects are followed by hand (see
// Fetch), so each one is checked before it is taken.
void CommonOptions(Transfer& t, const NodeSettings& s, const std::function<bool()>& stopped) {
  t.Set(CURLOPT_PROTOCOLS_STR, kProtocols);
  t.Set(CURLOPT_FOLLOWLOCATION, 0L);
  t.Set(CURLOPT_NOSIGNAL, 1L);
  t.Set(CURLOPT_NOPROGRESS, 0L);
  t.Set(CURLOPT_XFERINFOFUNCTION, Progress);
  t.Set(CURLOPT_XFERINFODATA, &stopped);
  t.Set(CURLOPT_TIMEOUT, static_cast<long>(s.timeoutSeconds));
  t.Set(CURLOPT_CONNECTTIMEOUT, std::min<long>(kConnectSeconds, s.timeoutSeconds));
  // A hub packs on RETR before it answers; the control connection is
  // silent meanwhile.
  t.Set(CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(s.timeoutSeconds));
  t.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  t.Set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (s.tlsRequired && t.scheme() == "ftp") {
    t.Set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  }
  if (!s.caFile.empty()) {
    t.Set(CURLOPT_CAINFO, s.caFile.c_str());
    t.Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (!s.pinnedKey.empty()) t.Set(CURLOPT_PINNEDPUBLICKEY, s.pinnedKey.c_str());
  // An sftp host must be one the account's user already trusts; the
  // settings refuse sftp without a known-hosts file.
  if (t.scheme() == "sftp") t.Set(CURLOPT_SSH_KNOWNHOSTS, s.knownHosts.c_str());
  if (!s.netrc.empty()) {
    t.Set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    t.Set(CURLOPT_NETRC_FILE, s.netrc.c_str());
    // Sent with the first request: the hub answers 403, not a challenge.
    if (IsWeb(t.scheme())) t.Set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
}

// A web answer that is not one of the expected ones.
TransferResult WebFailure(long code) {
  std::string why = "the host answered HTTP " + std::to_string(code);
  if (code == 401 || code == 403) why += " (login refused)";
  if (code == 413) why += " (more than the host takes at once)";
  return {TransferOutcome::kFailed, why};
}

}  // namespace

TransferResult CurlTransport::Fetch(const std::string& firstUrl, platform::File& out) {
  std::string url = firstUrl;
  for (int redirects = 0;; ++redirects) {
    Transfer t(url);
    CommonOptions(t, s_, stopped_);
    Cursor cursor{&out, t.get(), IsWeb(t.scheme()), s_.maxSize};
    t.Set(CURLOPT_WRITEFUNCTION, WriteToFile);
    t.Set(CURLOPT_WRITEDATA, &cursor);
    t.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s_.maxSize));
    if (!cursor.web) t.Set(CURLOPT_FAILONERROR, 1L);
    if (!t.refused().empty()) return {TransferOutcome::kFailed, t.refused()};
    CURLcode rc = curl_easy_perform(t.get());
    if (cursor.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      return {TransferOutcome::kFailed,
              "larger than MAXSIZE (" + std::to_string(s_.maxSize) + " bytes)"};
    }
    if (cursor.failed) return {TransferOutcome::kFailed, "cannot write the packet"};
    if (rc == CURLE_ABORTED_BY_CALLBACK) return {TransferOutcome::kFailed, "stopped by a signal"};
    if (!cursor.web) {
      if (rc == CURLE_OK) return {TransferOutcome::kDone, ""};
      if (rc == CURLE_REMOTE_FILE_NOT_FOUND) return {TransferOutcome::kNothingThere, ""};
      if (IsFtp(t.scheme()) && FtpBusy(t.ResponseCode())) return FtpBusyResult(t.ResponseCode());
      if (rc == CURLE_FILE_COULDNT_READ_FILE && t.scheme() == "file" && LocalFileMissing(url)) {
        return {TransferOutcome::kNothingThere, ""};
      }
      return t.Failure(rc);
    }
    if (rc != CURLE_OK) return t.Failure(rc);
    long code = t.ResponseCode();
    if (code == 200) return {TransferOutcome::kDone, ""};
    if (code == 204 || code == 404 || code == 410) return {TransferOutcome::kNothingThere, ""};
    if (code == 503) return {TransferOutcome::kTryLater, "the host is still packing"};
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) {
      return WebFailure(code);
    }
    // A redirect is taken only where the login stays safe: never from
    // https to http, never to another host when there is a login.
    char* location = nullptr;
    curl_easy_getinfo(t.get(), CURLINFO_REDIRECT_URL, &location);
    std::string why = "the host answered HTTP " + std::to_string(code);
    if (location == nullptr) return {TransferOutcome::kFailed, why + " without a Location"};
    std::string next = location;
    if (redirects == kMaxRedirects) return {TransferOutcome::kFailed, why + ": too many redirects"};
    std::string scheme = SchemeOf(next);
    if (!IsWeb(scheme) || (SchemeOf(url) == "https" && scheme != "https")) {
      return {TransferOutcome::kFailed, why + " to a " + scheme + " URL; not followed"};
    }
    if (!s_.netrc.empty() && HostOf(next) != HostOf(url)) {
      return {TransferOutcome::kFailed, why + " to another host; not followed with the login"};
    }
    url = next;
  }
}

TransferResult CurlTransport::Confirm(const std::string& url, int64_t length) {
  std::string confirmUrl = ConfirmUrl(url, length);
  Transfer t(confirmUrl);
  CommonOptions(t, s_, stopped_);
  t.Set(CURLOPT_POSTFIELDS, "");
  t.Set(CURLOPT_POSTFIELDSIZE, 0L);
  t.Set(CURLOPT_WRITEFUNCTION, Discard);
  // An empty body has no type.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type:"));
  if (!headers) return {TransferOutcome::kFailed, "cannot start a transfer"};
  t.Set(CURLOPT_HTTPHEADER, headers.get());
  if (!t.refused().empty()) return {TransferOutcome::kFailed, t.refused()};
  CURLcode rc = curl_easy_perform(t.get());
  if (rc != CURLE_OK) return t.Failure(rc);
  long code = t.ResponseCode();
  if (code / 100 == 2) return {TransferOutcome::kDone, ""};
  return WebFailure(code);
}

namespace {

// A file: SEND target: written under a hidden name beside it and linked to
// its name only when whole, never over a packet the host has not taken.
TransferResult SendToLocalFile(platform::File& in, const std::string& url) {
  std::string target = LocalPath(url);
  if (target.empty() || target.back() == '/') {
    return {TransferOutcome::kFailed, "not a file name"};
  }
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) {
    return {TransferOutcome::kTryLater, "the host has not taken the last REP packet yet"};
  }
  std::string dir = DirectoryPart(target);
  std::string temp = dir + "." + target.substr(dir.size()) + ".velk-node-part";
  (void)unlink(temp.c_str());  // left by a run that was killed
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    return {TransferOutcome::kFailed, "cannot create " + temp + ": " + std::strerror(errno)};
  bool ok = true;
  char buffer[65536];
  for (int64_t at = 0;;) {
    int64_t n = in.ReadAt(at, buffer, sizeof buffer);
    if (n <= 0) {
      ok = n == 0 && at == in.Size();
      break;
    }
    for (int64_t done = 0; ok && done < n;) {
      ssize_t w = write(fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
    at += n;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  // link() never replaces: a REP the host got meanwhile stays.
  if (ok && link(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    (void)unlink(temp.c_str());
    if (err == EEXIST) {
      return {TransferOutcome::kTryLater, "the host has not taken the last REP packet yet"};
    }
    return {TransferOutcome::kFailed, "cannot write " + target + ": " + std::strerror(err)};
  }
  (void)unlink(temp.c_str());
  if (!ok) return {TransferOutcome::kFailed, "cannot write " + temp};
  return {TransferOutcome::kDone, ""};
}

}  // namespace

TransferResult CurlTransport::Send(platform::File& in, const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme == "file") return SendToLocalFile(in, url);
  const int64_t size = in.Size();
  if (!IsWeb(scheme)) {
    // The hub overwrites a REP it has not imported yet: ours waits.
    Transfer probe(url);
    CommonOptions(probe, s_, stopped_);
    probe.Set(CURLOPT_NOBODY, 1L);
    probe.Set(CURLOPT_WRITEFUNCTION, Discard);
    if (!probe.refused().empty()) return {TransferOutcome::kFailed, probe.refused()};
    CURLcode rc = curl_easy_perform(probe.get());
    curl_off_t there = -1;
    curl_easy_getinfo(probe.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &there);
    if (rc == CURLE_OK && there >= 0) {
      return {TransferOutcome::kTryLater, "the host has not taken the last REP packet yet"};
    }
    if (IsFtp(scheme) && FtpBusy(probe.ResponseCode())) {
      return FtpBusyResult(probe.ResponseCode());
    }
  }
  Transfer t(url);
  CommonOptions(t, s_, stopped_);
  Cursor cursor{&in};
  t.Set(CURLOPT_READFUNCTION, ReadFromFile);
  t.Set(CURLOPT_READDATA, &cursor);
  t.Set(CURLOPT_WRITEFUNCTION, Discard);
  std::unique_ptr<curl_slist, ListDeleter> headers;
  bool post = IsWeb(scheme) && s_.sendMethod == SendMethod::kPost;
  if (post) {
    t.Set(CURLOPT_POST, 1L);
    t.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/octet-stream"));
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    if (!headers) return {TransferOutcome::kFailed, "cannot start a transfer"};
    t.Set(CURLOPT_HTTPHEADER, headers.get());
  } else {
    t.Set(CURLOPT_UPLOAD, 1L);
    t.Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  }
  if (!t.refused().empty()) return {TransferOutcome::kFailed, t.refused()};
  CURLcode rc = curl_easy_perform(t.get());
  if (cursor.failed) return {TransferOutcome::kFailed, "cannot read the packet"};
  if (rc != CURLE_OK) {
    if (IsFtp(scheme) && FtpBusy(t.ResponseCode())) return FtpBusyResult(t.ResponseCode());
    return t.Failure(rc);
  }
  if (IsWeb(scheme)) {
    long code = t.ResponseCode();
    if (code == 409) {
      return {TransferOutcome::kTryLater, "the host still holds our last REP packet (HTTP 409)"};
    }
    if (code / 100 != 2) return WebFailure(code);
  }
  // An answer before the body arrived is no delivery.
  curl_off_t sent = -1;
  curl_easy_getinfo(t.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  if (sent != size) {
    return {TransferOutcome::kFailed,
            "the host took " + std::to_string(sent) + " of " + std::to_string(size) + " bytes"};
  }
  return {TransferOutcome::kDone, ""};
}

}  // namespace velk::node
