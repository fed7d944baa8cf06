// libcurl transfers: one easy handle each, certificate and host checked,
// bounded in time, logins from the netrc file only. Every option is checked
// as it is set: one that libcurl refuses fails the transfer.
#include "node/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "node/transfer_rules.h"
#include "platform/ascii.h"
#include "platform/file_status.h"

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

bool IsFtp(const std::string& scheme) { return scheme == "ftp" || scheme == "ftps"; }

// An FTP line as it may stand in a report: printable ASCII, cut short.
std::string Printable(const char* data, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && out.size() < 120; ++i) {
    char c = data[i];
    if (c == '\r' || c == '\n') break;
    out += c >= ' ' && c <= '~' ? c : '?';
  }
  return out;
}

// One transfer's handle and whether every option took.
class Transfer {
 public:
  explicit Transfer(const std::string& url)
      : h_(curl_easy_init()), url_(url), scheme_(SchemeOf(url)) {
    errors_[0] = '\0';
    if (!h_) {
      refused_ = "cannot start a transfer";
      return;
    }
    Set(CURLOPT_ERRORBUFFER, errors_);
    Set(CURLOPT_URL, url.c_str());
    // FTP: the verb of each command and the last line the server said,
    // for what a 550 answered. The verb only: PASS carries the password.
    if (IsFtp(scheme_)) {
      Set(CURLOPT_DEBUGFUNCTION, Watch);
      Set(CURLOPT_DEBUGDATA, this);
      Set(CURLOPT_VERBOSE, 1L);
    }
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  template <typename T>
  void Set(CURLoption option, T value) {
    if (h_ && refused_.empty() && curl_easy_setopt(h_.get(), option, value) != CURLE_OK) {
      refused_ = "libcurl refuses a transfer option (" + std::to_string(option) + ")";
    }
  }
  CURL* get() const { return h_.get(); }
  const std::string& url() const { return url_; }
  const std::string& scheme() const { return scheme_; }
  /// Why the transfer may not go ahead, or empty.
  const std::string& refused() const { return refused_; }
  long ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(h_.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
  /// The facts of the finished transfer for the rules.
  Answer Facts(Direction direction, CURLcode rc) const {
    Answer a;
    a.scheme = scheme_;
    a.direction = direction;
    a.curlCode = rc;
    a.error = errors_;
    a.response = ResponseCode();
    a.responseText = lastLine_;
    a.lastCommand = lastCommand_;
    return a;
  }

 private:
  static int Watch(CURL*, curl_infotype type, char* data, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (type == CURLINFO_HEADER_OUT) {
      t->lastCommand_ = platform::AsciiUpperCase(Printable(data, n).substr(0, 4));
    } else if (type == CURLINFO_HEADER_IN) {
      t->lastLine_ = Printable(data, n);
    }
    return 0;
  }

  std::unique_ptr<CURL, EasyDeleter> h_;
  std::string url_;
  std::string scheme_;
  char errors_[CURL_ERROR_SIZE];
  std::string refused_;
  std::string lastCommand_, lastLine_;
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

// Keeps the first bytes of an answer's body, to tell a receipt from a page.
size_t KeepStart(char* data, size_t size, size_t count, void* user) {
  auto* start = static_cast<std::string*>(user);
  size_t n = size * count;
  if (start->size() < 512) start->append(data, std::min(n, 512 - start->size()));
  return n;
}

// An HTML page: what a login form, a portal or an error handler sends.
bool IsWebPage(std::string_view page) {
  const std::string body = platform::AsciiLowerCase(page);
  size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || body[first] != '<') return false;
  for (const char* tag : {"<html", "<!doctype html", "<head", "<body"}) {
    if (body.find(tag) != std::string::npos) return true;
  }
  return false;
}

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
  using platform::Links, platform::PathKind, platform::StatusOf;
  std::string file = LocalPath(url);
  return !file.empty() && StatusOf(file, Links::kRefuse).kind == PathKind::kMissing &&
         StatusOf(DirectoryPart(file), Links::kFollow).kind == PathKind::kDirectory;
}

// A certificate with a key below OpenSSL's level: the line names the way
// out for a hub's own certificate.
bool KeyTooWeak(const std::string& why) {
  return why.find("key too weak") != std::string::npos ||
         why.find("key too small") != std::string::npos;
}

TransferResult ResultOf(const Meaning& m, const NodeSettings& s) {
  switch (m.verdict) {
    case Verdict::kDone:
    case Verdict::kConfirmed:
      return {TransferOutcome::kDone, m.message};
    case Verdict::kNothing:
      return {TransferOutcome::kNothingThere, m.message};
    case Verdict::kTryLater:
      return {TransferOutcome::kTryLater, m.message};
    case Verdict::kUnreachable:
      return {TransferOutcome::kUnreachable, m.message};
    case Verdict::kLoginRefused:
    case Verdict::kNeverThere:
      return {TransferOutcome::kSetupFault, m.message};
    default:
      break;
  }
  if (KeyTooWeak(m.message)) {
    return {TransferOutcome::kFailed,
            m.message + (s.tlsLegacyKey ? " (even with TLS_LEGACY_KEY = yes)"
                                        : "; a hub's own certificate with such a key is taken "
                                          "only with TLS_LEGACY_KEY = yes and CAFILE or "
                                          "PINNEDKEY (see velk-node(1))")};
  }
  return {TransferOutcome::kFailed, m.message};
}

}  // namespace

std::string ConfirmUrl(const std::string& url, int64_t length) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") +
         "received=" + std::to_string(length);
}

CurlTransport::CurlTransport(const NodeSettings& settings, std::function<bool()> stopped,
                             platform::Disk& disk)
    : settings_(settings), stopped_(std::move(stopped)), disk_(disk) {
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
  // A hub's own certificate may carry a key below OpenSSL's default level
  // (a stock hub's is 1536-bit RSA); the level goes down for that hub's
  // host only, and the settings take it only with CAFILE or PINNEDKEY.
  if (s.tlsLegacyKey) {
    std::string host = HostOf(t.url());
    if (!host.empty() && (host == HostOf(s.fetch) || host == HostOf(s.send))) {
      t.Set(CURLOPT_SSL_CIPHER_LIST, "DEFAULT@SECLEVEL=1");
    }
  }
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

}  // namespace

TransferResult CurlTransport::Fetch(const std::string& firstUrl, platform::File& out,
                                    bool packetCameBefore) {
  std::string url = firstUrl;
  bool withoutSize = false;
  for (int redirects = 0;;) {
    Transfer t(url);
    CommonOptions(t, settings_, stopped_);
    Cursor cursor{&out, t.get(), IsWeb(t.scheme()), settings_.maxSize};
    t.Set(CURLOPT_WRITEFUNCTION, WriteToFile);
    t.Set(CURLOPT_WRITEDATA, &cursor);
    t.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.maxSize));
    if (!cursor.web) t.Set(CURLOPT_FAILONERROR, 1L);
    if (withoutSize) t.Set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    if (!t.refused().empty()) return {TransferOutcome::kFailed, t.refused()};
    CURLcode rc = curl_easy_perform(t.get());
    if (cursor.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      return {TransferOutcome::kFailed,
              "larger than MAXSIZE (" + std::to_string(settings_.maxSize) + " bytes)"};
    }
    if (cursor.failed) return {TransferOutcome::kFailed, "cannot write the packet"};
    if (rc == CURLE_ABORTED_BY_CALLBACK) return {TransferOutcome::kFailed, "stopped by a signal"};
    Answer answer = t.Facts(Direction::kFetch, rc);
    answer.withoutSize = withoutSize;
    answer.packetCameBefore = packetCameBefore;
    answer.localFileMissing = t.scheme() == "file" && LocalFileMissing(url);
    Meaning m = Interpret(answer);
    if (m.verdict == Verdict::kWithoutSize) {
      withoutSize = true;
      continue;
    }
    if (m.verdict != Verdict::kRedirect) return ResultOf(m, settings_);
    char* location = nullptr;
    curl_easy_getinfo(t.get(), CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) return {TransferOutcome::kFailed, m.message + " without a Location"};
    std::string next = location;
    if (redirects++ == kMaxRedirects) {
      return {TransferOutcome::kFailed, m.message + ": too many redirects"};
    }
    std::string refusal = RedirectRefusal(url, next, !settings_.netrc.empty());
    if (!refusal.empty()) return {TransferOutcome::kFailed, m.message + " " + refusal};
    url = next;
    withoutSize = false;
  }
}

TransferResult CurlTransport::Confirm(const std::string& url, int64_t length) {
  std::string confirmUrl = ConfirmUrl(url, length);
  Transfer t(confirmUrl);
  CommonOptions(t, settings_, stopped_);
  t.Set(CURLOPT_POSTFIELDS, "");
  t.Set(CURLOPT_POSTFIELDSIZE, 0L);
  t.Set(CURLOPT_WRITEFUNCTION, Discard);
  // An empty body has no type.
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Content-Type:"));
  if (!headers) return {TransferOutcome::kFailed, "cannot start a transfer"};
  t.Set(CURLOPT_HTTPHEADER, headers.get());
  if (!t.refused().empty()) return {TransferOutcome::kFailed, t.refused()};
  CURLcode rc = curl_easy_perform(t.get());
  return ResultOf(Interpret(t.Facts(Direction::kConfirm, rc)), settings_);
}

namespace {

// A file: SEND target: written under a hidden name beside it and linked to
// its name only when whole, never over a packet the host has not taken.
TransferResult SendToLocalFile(platform::Disk& disk, platform::File& in, const std::string& url) {
  std::string target = LocalPath(url);
  if (target.empty() || target.back() == '/') {
    return {TransferOutcome::kFailed, "not a file name"};
  }
  std::string dir = DirectoryPart(target);
  std::string temp = dir + "." + target.substr(dir.size()) + ".velk-node-part";
  std::string error;
  switch (disk.LinkNewFile(target, temp, in, &error)) {
    case platform::NewFile::kLinked:
      return {TransferOutcome::kDone, ""};
    case platform::NewFile::kNameTaken:
      return {TransferOutcome::kTryLater, "the host has not taken the last REP packet yet"};
    case platform::NewFile::kFailed:
      break;
  }
  return {TransferOutcome::kFailed, error};
}

}  // namespace

namespace {

// The size of the file at an FTP or SFTP URL as the server shows it, or -1
// when it shows none (no such file, or SIZE refused). `busy` gets the
// rules' words when the host answered "not now".
int64_t RemoteSize(const std::string& url, const NodeSettings& s,
                   const std::function<bool()>& stopped, std::string* refused, std::string* busy) {
  Transfer probe(url);
  CommonOptions(probe, s, stopped);
  probe.Set(CURLOPT_NOBODY, 1L);
  probe.Set(CURLOPT_WRITEFUNCTION, Discard);
  if (!probe.refused().empty()) {
    *refused = probe.refused();
    return -1;
  }
  CURLcode rc = curl_easy_perform(probe.get());
  curl_off_t there = -1;
  curl_easy_getinfo(probe.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &there);
  Meaning m = Interpret(probe.Facts(Direction::kFetch, rc));
  if (m.verdict == Verdict::kTryLater) *busy = m.message;
  return rc == CURLE_OK ? there : -1;
}

}  // namespace

TransferResult CurlTransport::Send(platform::File& in, const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme == "file") return SendToLocalFile(disk_, in, url);
  const int64_t size = in.Size();
  const bool web = IsWeb(scheme);
  std::string refused, busy;
  if (!web) {
    // A host that shows a REP it has not taken yet: ours waits. (One that
    // hides it is covered by the exchange's wait after an upload.) An
    // empty one holds no message, as an upload cut off before its first
    // byte leaves it: it is written over, or ours would wait for ever.
    int64_t there = RemoteSize(url, settings_, stopped_, &refused, &busy);
    if (!refused.empty()) return {TransferOutcome::kFailed, refused};
    if (there > 0) {
      return {TransferOutcome::kTryLater, "the host has not taken the last REP packet yet"};
    }
    if (!busy.empty()) return {TransferOutcome::kTryLater, busy};
  }
  Transfer t(url);
  CommonOptions(t, settings_, stopped_);
  Cursor cursor{&in};
  t.Set(CURLOPT_READFUNCTION, ReadFromFile);
  t.Set(CURLOPT_READDATA, &cursor);
  std::string bodyStart;
  t.Set(CURLOPT_WRITEFUNCTION, KeepStart);
  t.Set(CURLOPT_WRITEDATA, &bodyStart);
  std::unique_ptr<curl_slist, ListDeleter> headers;
  if (web) {
    // The body waits for the host's go-ahead: a final answer before it
    // means the host read none of it.
    headers.reset(curl_slist_append(nullptr, "Expect: 100-continue"));
  }
  if (web && settings_.sendMethod == SendMethod::kPost) {
    t.Set(CURLOPT_POST, 1L);
    t.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    headers.reset(curl_slist_append(headers.release(), "Content-Type: application/octet-stream"));
  } else {
    t.Set(CURLOPT_UPLOAD, 1L);
    t.Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  }
  if (web && !headers) return {TransferOutcome::kFailed, "cannot start a transfer"};
  if (headers) t.Set(CURLOPT_HTTPHEADER, headers.get());
  if (!t.refused().empty()) return {TransferOutcome::kFailed, t.refused()};
  CURLcode rc = curl_easy_perform(t.get());
  if (cursor.failed) return {TransferOutcome::kFailed, "cannot read the packet"};
  Answer answer = t.Facts(Direction::kSend, rc);
  curl_off_t sent = -1;
  curl_easy_getinfo(t.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
  answer.sent = sent;
  answer.size = size;
  answer.webPage = web && IsWebPage(bodyStart);
  TransferResult r = ResultOf(Interpret(answer), settings_);
  if (web || r.outcome != TransferOutcome::kDone) return r;
  // Whether the host holds the whole file, where it shows it.
  int64_t there = RemoteSize(url, settings_, stopped_, &refused, &busy);
  if (there < 0) {
    return {TransferOutcome::kDone, "the host does not show it, so its size was not checked"};
  }
  if (there != size) {
    return {TransferOutcome::kFailed,
            "the host holds " + std::to_string(there) + " of " + std::to_string(size) + " bytes"};
  }
  return {TransferOutcome::kDone, "the host holds all of it"};
}

namespace {

// A listing or the first bytes of a web answer, bounded: a check needs no
// more.
struct Peek {
  CURL* handle = nullptr;
  bool web = false;
  bool gotBody = false;  ///< web: a 200 answer's body began
  std::string text;      ///< listing: its start
};

size_t PeekAt(char* data, size_t size, size_t count, void* user) {
  auto* p = static_cast<Peek*>(user);
  size_t n = size * count;
  if (p->web) {
    long code = 0;
    curl_easy_getinfo(p->handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != 200) return n;  // an error page
    p->gotBody = true;
    return 0;  // the packet is not wanted: the transfer ends here
  }
  if (p->text.size() < (size_t{1} << 20)) p->text.append(data, n);
  return n;
}

bool ListsName(const std::string& listing, const std::string& name) {
  auto lower = [](std::string_view t) { return platform::AsciiLowerCase(t); };
  const std::string wanted = lower(name);
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string line = listing.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Some servers give a path with the name.
    size_t slash = line.rfind('/');
    if (lower(slash == std::string::npos ? line : line.substr(slash + 1)) == wanted) return true;
    start = end + 1;
  }
  return false;
}

ProbeResult ProbeOf(const Meaning& m) {
  switch (m.verdict) {
    case Verdict::kTryLater:
      return {ProbeOutcome::kBusy, m.message};
    case Verdict::kLoginRefused:
      return {ProbeOutcome::kLoginRefused, m.message};
    case Verdict::kNothing:
      return {ProbeOutcome::kNone, m.message};
    default:
      return {ProbeOutcome::kUnreachable, m.message};
  }
}

}  // namespace

ProbeResult CurlTransport::Probe(const std::string& url, bool packetCameBefore) {
  const std::string scheme = SchemeOf(url);
  if (scheme == "file") {
    std::string path = LocalPath(url);
    const platform::PathKind kind = platform::StatusOf(path, platform::Links::kFollow).kind;
    if (!path.empty() && kind != platform::PathKind::kMissing &&
        kind != platform::PathKind::kUnknown) {
      return {ProbeOutcome::kWaits, ""};
    }
    if (LocalFileMissing(url)) return {ProbeOutcome::kNone, ""};
    return {ProbeOutcome::kWrongUrl, "the directory " + DirectoryPart(path) + " is not there"};
  }
  const bool web = IsWeb(scheme);
  const std::string target = web ? url : DirectoryPart(url);
  Transfer t(target);
  CommonOptions(t, settings_, stopped_);
  Peek peek;
  peek.handle = t.get();
  peek.web = web;
  t.Set(CURLOPT_WRITEFUNCTION, PeekAt);
  t.Set(CURLOPT_WRITEDATA, &peek);
  // A web hub's packet script may refuse a range (416): a plain GET,
  // ended at the first byte of the packet.
  if (!web) {
    t.Set(CURLOPT_DIRLISTONLY, 1L);
    t.Set(CURLOPT_FAILONERROR, 1L);
  }
  if (!t.refused().empty()) return {ProbeOutcome::kUnreachable, t.refused()};
  CURLcode rc = curl_easy_perform(t.get());
  if (web && peek.gotBody) return {ProbeOutcome::kWaits, ""};
  if (rc == CURLE_ABORTED_BY_CALLBACK) return {ProbeOutcome::kUnreachable, "stopped by a signal"};
  Answer answer = t.Facts(Direction::kFetch, rc);
  answer.packetCameBefore = packetCameBefore;
  if (web && rc == CURLE_OK && answer.response == 200) {
    return {ProbeOutcome::kWaits, ""};  // an empty packet: the fetch says more
  }
  Meaning m = Interpret(answer);
  if (m.verdict == Verdict::kRedirect) {
    return {ProbeOutcome::kWaits, m.message + ", a redirect the fetch follows"};
  }
  if (!web && rc == CURLE_OK) {
    const std::string name = url.substr(url.rfind('/') + 1);
    return {ListsName(peek.text, name) ? ProbeOutcome::kWaits : ProbeOutcome::kNone, ""};
  }
  if (!web && (rc == CURLE_REMOTE_ACCESS_DENIED || rc == CURLE_REMOTE_FILE_NOT_FOUND)) {
    return {ProbeOutcome::kWrongUrl, "the host answered \"" + answer.responseText + "\""};
  }
  if (m.verdict == Verdict::kNeverThere) {
    return {ProbeOutcome::kWrongUrl, m.message};
  }
  if (web && m.verdict == Verdict::kNothing) {
    m.message = "HTTP " + std::to_string(answer.response);
  }
  return ProbeOf(m);
}

}  // namespace velk::node
