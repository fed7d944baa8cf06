// What a transfer's answer means and where a redirect may go: decisions
// taken without a connection, so that each is tested from a table. The
// transport gathers the facts of an answer and acts on the verdict.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::node {

enum class Verdict {
  kDone,         ///< fetched, or sent and taken whole
  kNothing,      ///< no packet there this time
  kTryLater,     ///< busy, or still holding our last packet: not a failure
  kUnreachable,  ///< no answer from the host (down, or the network): try later
  kFailed,
  kLoginRefused,  ///< a failure the sysop mends in the netrc file
  kNeverThere,    ///< not found where no packet has come from yet: FETCH is likely wrong
  kConfirmed,     ///< the host was told a download arrived
  kRedirect,      ///< a web host names another URL: see RedirectRefusal
  kWithoutSize,   ///< an FTP 550 to SIZE: the transfer goes again without it
};

enum class Direction { kFetch, kSend, kConfirm };

/// The facts of one finished transfer.
struct Answer {
  std::string scheme;  ///< lower-cased
  Direction direction = Direction::kFetch;
  int curlCode = 0;               ///< libcurl's result (CURLcode)
  std::string error;              ///< libcurl's own words for a failure, or empty
  long response = 0;              ///< the last FTP or HTTP response code, 0 when none
  std::string responseText;       ///< FTP: the last response line, code included
  std::string lastCommand;        ///< FTP: the verb of the last command sent ("SIZE", "RETR")
  bool withoutSize = false;       ///< FTP: this was the transfer again without SIZE
  bool webPage = false;           ///< HTTP: the answer's body is an HTML page
  int64_t sent = -1;              ///< send: bytes the host read of ours
  int64_t size = -1;              ///< send: bytes of the packet
  bool localFileMissing = false;  ///< file: no such file in a directory that is there
  /// fetch: a packet has come from this URL before, so a "not found" there
  /// means no packet this time, not a wrong URL.
  bool packetCameBefore = false;
};

struct Meaning {
  Verdict verdict = Verdict::kFailed;
  /// Why it failed or must wait; for kNothing a note the sysop must hear
  /// (a warning), or empty.
  std::string message;
};

/// What the answer means for its scheme and direction.
Meaning Interpret(const Answer& answer);

/// Why a web redirect from `from` to `to` is not followed, or empty when it
/// may be: never from https to http or to any other scheme; with a login,
/// never off the host and port the login was given for (from http's own
/// port to https's own counts as the same).
std::string RedirectRefusal(const std::string& from, const std::string& to, bool withLogin);

/// The host part of a URL, lower-cased, or empty.
std::string HostOf(const std::string& url);

/// Whether an FTP 550's text says there is no such file (no packet this
/// time, or a wrong name), as opposed to a refused access or a fault of the
/// host.
bool SaysNotFound(std::string_view text);

/// Whether an FTP 550's text says the hub has nothing new for us ("No QWK
/// packet created (no new messages)"): no packet this time whatever came
/// before, never a wrong name.
bool SaysNothingNew(std::string_view text);

}  // namespace velk::node
