// The meaning of a transfer's answer per scheme, and the redirect rule.
#include "node/transfer_rules.h"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "node/settings.h"
#include "platform/ascii.h"

namespace velk::node {
namespace {

bool IsWeb(const std::string& scheme) { return scheme == "http" || scheme == "https"; }
bool IsFtp(const std::string& scheme) { return scheme == "ftp" || scheme == "ftps"; }

Meaning Failed(std::string why) { return {Verdict::kFailed, std::move(why)}; }

// A "not found" at a URL: no packet this time once one came from it;
// before that, more likely a wrong FETCH than a hub with nothing yet.
Meaning NotFound(const Answer& a, std::string what) {
  if (a.packetCameBefore) return {Verdict::kNothing, ""};
  return {Verdict::kNeverThere, what + ", and no packet has come from this URL yet: check FETCH " +
                                    "and the hub's account (velk-node --check)"};
}

// No answer at all: the host down, or the network between.
bool Unreachable(int curlCode) {
  switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

// libcurl's words for a failure.
std::string CurlText(const Answer& a) {
  return a.error.empty() ? curl_easy_strerror(static_cast<CURLcode>(a.curlCode)) : a.error;
}

std::string Taken(const Answer& a) {
  return std::to_string(a.sent < 0 ? 0 : a.sent) + " of " + std::to_string(a.size) + " bytes";
}

Meaning WebAnswer(const Answer& a, std::string curlText) {
  if (Unreachable(a.curlCode)) return {Verdict::kUnreachable, std::move(curlText)};
  if (a.curlCode != CURLE_OK) return Failed(std::move(curlText));
  const long code = a.response;
  std::string http = "the host answered HTTP " + std::to_string(code);
  if (code == 401 || code == 403) return {Verdict::kLoginRefused, http + " (login refused)"};
  switch (a.direction) {
    case Direction::kFetch:
      if (code == 200) return {Verdict::kDone, ""};
      if (code == 204) return {Verdict::kNothing, ""};
      if (code == 404 || code == 410) return NotFound(a, http);
      if (code == 503) return {Verdict::kTryLater, "the host is still packing (HTTP 503)"};
      if (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) {
        return {Verdict::kRedirect, http};
      }
      break;
    case Direction::kConfirm:
      if (code / 100 == 2) return {Verdict::kConfirmed, ""};
      break;
    case Direction::kSend:
      if (code == 409) {
        return {Verdict::kTryLater, "the host still holds our last REP packet (HTTP 409)"};
      }
      if (code / 100 != 2) break;
      // With "Expect: 100-continue" a final answer first means the body
      // stayed here; a body that fitted the socket buffers is no delivery.
      if (a.sent != a.size) return Failed(http + " before it took the packet (" + Taken(a) + ")");
      // A login page or a portal answers 200 too.
      if (a.webPage) return Failed(http + " with a web page, not a receipt; the packet is kept");
      return {Verdict::kDone, ""};
  }
  if (code == 413) http += " (more than the host takes at once)";
  return Failed(http);
}

// ftp, ftps and sftp.
Meaning FileServerAnswer(const Answer& a, std::string curlText) {
  const bool ftp = IsFtp(a.scheme);
  if (a.curlCode == CURLE_OK) {
    if (a.direction == Direction::kSend && a.sent != a.size) {
      return Failed("the host took " + Taken(a));
    }
    return {Verdict::kDone, ""};
  }
  // 421: one session per account, or closing; 451: packing timed out or
  // already running.
  if (ftp && (a.response == 421 || a.response == 451)) {
    return {Verdict::kTryLater,
            "the host answered " + std::to_string(a.response) + " (busy); try again later"};
  }
  if (a.curlCode == CURLE_LOGIN_DENIED) {
    return {Verdict::kLoginRefused, curlText + " (login refused)"};
  }
  if (a.direction == Direction::kFetch && a.curlCode == CURLE_REMOTE_FILE_NOT_FOUND) {
    // Some hubs answer SIZE with 550 for a packet RETR would give.
    if (ftp && a.lastCommand == "SIZE" && !a.withoutSize) return {Verdict::kWithoutSize, ""};
    if (ftp && SaysNothingNew(a.responseText)) return {Verdict::kNothing, ""};
    std::string said = ftp ? "the host answered \"" + a.responseText + "\"" : curlText;
    if (ftp && !SaysNotFound(a.responseText) && a.packetCameBefore) {
      return {Verdict::kNothing, said + "; taken as no packet this time"};
    }
    return NotFound(a, said);
  }
  if (Unreachable(a.curlCode)) return {Verdict::kUnreachable, std::move(curlText)};
  return Failed(std::move(curlText));
}

std::string Part(const std::string& url, CURLUPart part) {
  struct Deleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
  };
  std::unique_ptr<CURLU, Deleter> u(curl_url());
  char* text = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return "";
  }
  std::string out = platform::AsciiLowerCase(text);
  curl_free(text);
  return out;
}

}  // namespace

Meaning Interpret(const Answer& a) {
  std::string curlText = CurlText(a);
  if (IsWeb(a.scheme)) return WebAnswer(a, std::move(curlText));
  if (a.scheme == "file") {
    if (a.curlCode == CURLE_OK) return {Verdict::kDone, ""};
    if (a.direction == Direction::kFetch && a.curlCode == CURLE_FILE_COULDNT_READ_FILE &&
        a.localFileMissing) {
      return {Verdict::kNothing, ""};
    }
    return Failed(std::move(curlText));
  }
  return FileServerAnswer(a, std::move(curlText));
}

std::string RedirectRefusal(const std::string& from, const std::string& to, bool withLogin) {
  std::string scheme = SchemeOf(to);
  if (!IsWeb(scheme) || (SchemeOf(from) == "https" && scheme != "https")) {
    return "to a " + scheme + " URL; not followed";
  }
  if (!withLogin) return "";
  if (HostOf(to) != HostOf(from)) {
    return "to another host; not followed with the login";
  }
  // Another port may be another program, and libcurl's netrc lookup would
  // hand it the login all the same; from http's own port to https's own is
  // the same server's TLS.
  std::string fromPort = Part(from, CURLUPART_PORT), toPort = Part(to, CURLUPART_PORT);
  auto ownPort = [](const std::string& url, const std::string& port) {
    return port == (SchemeOf(url) == "https" ? "443" : "80");
  };
  if (fromPort != toPort && !(ownPort(from, fromPort) && ownPort(to, toPort))) {
    return "to another port; not followed with the login";
  }
  return "";
}

std::string HostOf(const std::string& url) { return Part(url, CURLUPART_HOST); }

bool SaysNotFound(std::string_view text) {
  const std::string lower = platform::AsciiLowerCase(text);
  constexpr std::array<std::string_view, 5> kNotFound = {"not found", "no such", "does not exist",
                                                         "doesn't exist", "no files"};
  for (std::string_view words : kNotFound) {
    if (lower.find(words) != std::string::npos) return true;
  }
  return SaysNothingNew(text);
}

bool SaysNothingNew(std::string_view text) {
  const std::string lower = platform::AsciiLowerCase(text);
  constexpr std::array<std::string_view, 3> kEmpty = {"no qwk", "no new", "no packet"};
  for (std::string_view words : kEmpty) {
    if (lower.find(words) != std::string::npos) return true;
  }
  return false;
}

}  // namespace velk::node
