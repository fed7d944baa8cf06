// The meaning of each answer per scheme and direction, and the redirect
// rule, without a server.
#include "node/transfer_rules.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace velk::node {
namespace {

const char* Name(Verdict v) {
  switch (v) {
    case Verdict::kDone:
      return "done";
    case Verdict::kNothing:
      return "nothing";
    case Verdict::kTryLater:
      return "try later";
    case Verdict::kUnreachable:
      return "unreachable";
    case Verdict::kFailed:
      return "failed";
    case Verdict::kLoginRefused:
      return "login refused";
    case Verdict::kNeverThere:
      return "never there";
    case Verdict::kConfirmed:
      return "confirmed";
    case Verdict::kRedirect:
      return "redirect";
    case Verdict::kWithoutSize:
      return "without SIZE";
  }
  return "?";
}

Answer Web(Direction d, long code, int curl = CURLE_OK) {
  Answer a;
  a.scheme = "https";
  a.direction = d;
  a.response = code;
  a.curlCode = curl;
  return a;
}

Answer Ftp(Direction d, int curl, long code, const char* text = "", const char* command = "") {
  Answer a;
  a.scheme = "ftp";
  a.direction = d;
  a.curlCode = curl;
  a.response = code;
  a.responseText = text;
  a.lastCommand = command;
  return a;
}

template <typename F>
Answer With(Answer a, F change) {
  change(a);
  return a;
}

TEST(Interpret, EachAnswerPerSchemeAndDirection) {
  using D = Direction;
  using V = Verdict;
  auto sent = [](int64_t took, int64_t size) {
    return [=](Answer& a) {
      a.sent = took;
      a.size = size;
    };
  };
  // A packet has come from the URL before.
  auto came = [](Answer& a) { a.packetCameBefore = true; };
  struct Case {
    const char* name;
    Answer answer;
    Verdict want;
    const char* message;  ///< a part of the message, or "" for an empty one
  };
  const Case cases[] = {
      // The web hub's dialect.
      {"200 is the packet", Web(D::kFetch, 200), V::kDone, ""},
      {"204 no new messages", Web(D::kFetch, 204), V::kNothing, ""},
      {"404 before the first packet", Web(D::kFetch, 404), V::kNeverThere,
       "HTTP 404, and no packet has come from this URL yet: check FETCH"},
      {"404 after it", With(Web(D::kFetch, 404), came), V::kNothing, ""},
      {"410 before the first packet", Web(D::kFetch, 410), V::kNeverThere, "HTTP 410, and no"},
      {"410 after it", With(Web(D::kFetch, 410), came), V::kNothing, ""},
      {"204 before the first packet", Web(D::kFetch, 204), V::kNothing, ""},
      {"503 still packing", Web(D::kFetch, 503), V::kTryLater, "still packing (HTTP 503)"},
      {"302", Web(D::kFetch, 302), V::kRedirect, "HTTP 302"},
      {"401", Web(D::kFetch, 401), V::kLoginRefused, "HTTP 401 (login refused)"},
      {"403 on a send", Web(D::kSend, 403), V::kLoginRefused, "HTTP 403 (login refused)"},
      {"500", Web(D::kFetch, 500), V::kFailed, "the host answered HTTP 500"},
      {"a cut connection", Web(D::kFetch, 0, CURLE_RECV_ERROR), V::kUnreachable, "receiving"},
      {"no host of that name", Web(D::kFetch, 0, CURLE_COULDNT_RESOLVE_HOST), V::kUnreachable,
       "resolve"},
      {"nothing listens", Web(D::kSend, 0, CURLE_COULDNT_CONNECT), V::kUnreachable, "connect"},
      {"no answer in TIMEOUT", Web(D::kFetch, 0, CURLE_OPERATION_TIMEDOUT), V::kUnreachable, ""},
      {"a certificate refused is no outage", Web(D::kFetch, 0, CURLE_PEER_FAILED_VERIFICATION),
       V::kFailed, ""},
      {"a redirect on a send is no receipt", With(Web(D::kSend, 302), sent(10, 10)), V::kFailed,
       "HTTP 302"},
      {"a receipt", With(Web(D::kSend, 200), sent(10, 10)), V::kDone, ""},
      {"201 is a receipt too", With(Web(D::kSend, 201), sent(10, 10)), V::kDone, ""},
      {"409: our last REP waits", With(Web(D::kSend, 409), sent(0, 10)), V::kTryLater, "HTTP 409"},
      {"200 before the body", With(Web(D::kSend, 200), sent(0, 873)), V::kFailed,
       "HTTP 200 before it took the packet (0 of 873 bytes)"},
      {"200 after part of it", With(Web(D::kSend, 200), sent(5, 10)), V::kFailed, "(5 of 10"},
      {"a web page for a receipt",
       With(With(Web(D::kSend, 200), sent(10, 10)), [](Answer& a) { a.webPage = true; }),
       V::kFailed, "with a web page, not a receipt"},
      {"413", With(Web(D::kSend, 413), sent(0, 10)), V::kFailed, "more than the host takes"},
      {"a confirmation", Web(D::kConfirm, 204), V::kConfirmed, ""},
      {"a confirmation with a body", Web(D::kConfirm, 200), V::kConfirmed, ""},
      {"a confirmation refused", Web(D::kConfirm, 400), V::kFailed, "HTTP 400"},
      // The packet is offered again and the ledger keeps it out: a failure
      // to tell, not a wait.
      {"a confirmation while busy", Web(D::kConfirm, 503), V::kFailed, "HTTP 503"},
      {"a confirmation without a login", Web(D::kConfirm, 403), V::kLoginRefused, "403"},
      // FTP.
      {"RETR done", Ftp(D::kFetch, CURLE_OK, 226), V::kDone, ""},
      {"550 to SIZE", Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 550, "550 No such", "SIZE"),
       V::kWithoutSize, ""},
      {"550 to SIZE again",
       With(With(Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 550, "550 x", "SIZE"),
                 [](Answer& a) { a.withoutSize = true; }),
            came),
       V::kNothing, "the host answered \"550 x\""},
      {"550 no new messages, even before the first packet",
       Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 550,
           "550 No QWK packet created (no new messages)", "RETR"),
       V::kNothing, ""},
      {"550 not found before the first packet",
       Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 550, "550 File not found", "RETR"),
       V::kNeverThere, "the host answered \"550 File not found\", and no packet has come"},
      {"550 not found after it",
       With(Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 550, "550 File not found", "RETR"), came),
       V::kNothing, ""},
      {"550 permission denied before the first packet",
       Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 550, "550 Permission denied.", "RETR"),
       V::kNeverThere, "\"550 Permission denied.\", and no packet"},
      {"550 permission denied after it warns",
       With(Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 550, "550 Permission denied.", "RETR"),
            came),
       V::kNothing, "the host answered \"550 Permission denied.\"; taken as no packet"},
      {"421 one session per account", Ftp(D::kFetch, CURLE_WEIRD_SERVER_REPLY, 421), V::kTryLater,
       "answered 421 (busy)"},
      {"451 packing timed out", Ftp(D::kFetch, CURLE_FTP_COULDNT_RETR_FILE, 451), V::kTryLater,
       "answered 451 (busy)"},
      {"451 to STOR", Ftp(D::kSend, CURLE_UPLOAD_FAILED, 451), V::kTryLater, "451"},
      {"530", Ftp(D::kFetch, CURLE_LOGIN_DENIED, 530), V::kLoginRefused, "(login refused)"},
      {"553 another name", Ftp(D::kSend, CURLE_UPLOAD_FAILED, 553), V::kFailed, "Upload failed"},
      {"a STOR of every byte", With(Ftp(D::kSend, CURLE_OK, 226), sent(10, 10)), V::kDone, ""},
      {"a STOR cut short", With(Ftp(D::kSend, CURLE_OK, 226), sent(4, 10)), V::kFailed,
       "took 4 of 10 bytes"},
      {"550 on a STOR is no 'nothing'", Ftp(D::kSend, CURLE_REMOTE_FILE_NOT_FOUND, 550), V::kFailed,
       ""},
      {"sftp: no such file",
       With(With(Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 0),
                 [](Answer& a) { a.scheme = "sftp"; }),
            came),
       V::kNothing, ""},
      {"sftp: no such file before the first packet",
       With(Ftp(D::kFetch, CURLE_REMOTE_FILE_NOT_FOUND, 0), [](Answer& a) { a.scheme = "sftp"; }),
       V::kNeverThere, "no packet has come from this URL yet"},
      {"sftp: a 421-like code is no busy hub",
       With(Ftp(D::kFetch, CURLE_RECV_ERROR, 421), [](Answer& a) { a.scheme = "sftp"; }),
       V::kUnreachable, ""},
      {"ftp: nothing listens", Ftp(D::kSend, CURLE_COULDNT_CONNECT, 0), V::kUnreachable, ""},
      // file: URLs.
      {"file: missing in a directory that is there",
       With(Ftp(D::kFetch, CURLE_FILE_COULDNT_READ_FILE, 0),
            [](Answer& a) {
              a.scheme = "file";
              a.localFileMissing = true;
            }),
       V::kNothing, ""},
      {"file: unreadable",
       With(Ftp(D::kFetch, CURLE_FILE_COULDNT_READ_FILE, 0), [](Answer& a) { a.scheme = "file"; }),
       V::kFailed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Meaning m = Interpret(c.answer);
    EXPECT_STREQ(Name(m.verdict), Name(c.want));
    if (*c.message == '\0') {
      // A failure always says why; the rest are silent.
      if (c.want == Verdict::kFailed || c.want == Verdict::kUnreachable) {
        EXPECT_FALSE(m.message.empty());
      } else {
        EXPECT_EQ(m.message, "");
      }
    } else {
      EXPECT_NE(m.message.find(c.message), std::string::npos) << m.message;
    }
  }
}

TEST(Interpret, LibcurlsOwnWordsForAFailure) {
  Answer a = Ftp(Direction::kFetch, CURLE_PEER_FAILED_VERIFICATION, 0);
  a.error = "SSL certificate problem: EE certificate key too weak";
  EXPECT_EQ(Interpret(a).message, a.error);
  a.error.clear();
  EXPECT_EQ(Interpret(a).message, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
}

TEST(RedirectRefusal, WhereARedirectMayGo) {
  struct Case {
    const char* from;
    const char* to;
    bool login;
    const char* refusal;  ///< "" when followed
  };
  for (const Case& c : {
           Case{"https://hub/qwk", "https://hub/other", true, ""},
           Case{"http://hub/qwk", "https://hub/qwk", true, ""},
           Case{"http://hub/qwk", "http://hub/b", true, ""},
           Case{"https://hub/qwk", "http://hub/qwk", false, "to a http URL; not followed"},
           Case{"https://hub/qwk", "http://hub/qwk", true, "to a http URL; not followed"},
           Case{"https://hub/qwk", "ftp://hub/A.QWK", false, "to a ftp URL; not followed"},
           Case{"http://hub/qwk", "file:///etc/passwd", false, "to a file URL; not followed"},
           Case{"https://hub/qwk", "https://elsewhere/qwk", false, ""},
           Case{"https://hub/qwk", "https://elsewhere/qwk", true,
                "to another host; not followed with the login"},
           Case{"https://HUB/qwk", "https://hub/qwk", true, ""},
           // The port the login was given for, written or not.
           Case{"https://hub/qwk", "https://hub:443/qwk", true, ""},
           Case{"http://hub:8080/qwk", "http://hub:8080/b", true, ""},
           Case{"https://hub/qwk", "https://hub:8443/qwk", true,
                "to another port; not followed with the login"},
           Case{"http://hub:8080/qwk", "https://hub:8443/qwk", true,
                "to another port; not followed with the login"},
           Case{"https://hub/qwk", "https://hub:8443/qwk", false, ""},
       }) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (c.login ? " with a login" : ""));
    EXPECT_EQ(RedirectRefusal(c.from, c.to, c.login), c.refusal);
  }
}

TEST(SaysNotFound, TheKindsOfNotFound) {
  for (const char* text : {"550 File not found", "550 No such file or directory.",
                           "550 No QWK packet created (no new messages)", "550 No new messages.",
                           "550 SYNCHUB.QWK: The file does not exist"}) {
    EXPECT_TRUE(SaysNotFound(text)) << text;
  }
  // Only the hub's own "nothing new" holds whatever came before.
  for (const char* text : {"550 No QWK packet created (no new messages)", "550 No new messages."}) {
    EXPECT_TRUE(SaysNothingNew(text)) << text;
  }
  for (const char* text : {"550 File not found", "550 No such file or directory."}) {
    EXPECT_FALSE(SaysNothingNew(text)) << text;
  }
  for (const char* text : {"550 Permission denied.", "550 Invalid QWK packet file size: 0 bytes",
                           "550 Insufficient access", ""}) {
    EXPECT_FALSE(SaysNotFound(text)) << text;
  }
}

}  // namespace
}  // namespace velk::node
