// SETTINGS: parsing and the checks of what it names.
#include "node/settings.h"

#include <curl/curl.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/dos_text.h"
#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/file_status.h"
#include "platform/native_path.h"

namespace velk::node {
namespace {

constexpr std::array<std::string_view, 6> kSchemes = {"ftp",  "ftps",  "sftp",
                                                      "http", "https", "file"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The result is a view into the caller's text. A carriage return goes only from the end, where
// CRLF files have it; one inside a line stays and is refused as a control byte.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string Absolute(std::string_view path, const std::string& base) {
  // The path is joined as text only: ".." and "~" stay as written. "in" under "/srv/hub" gives
  // "/srv/hub/in", and a base of "/" gets no second slash.
  if (!path.empty() && path.front() == '/') return std::string(path);
  return base + (base.ends_with('/') ? "" : "/") + std::string(path);
}

// A packet name goes into file names and URLs as it stands.
bool IsPacketName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsAsciiAlnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Digits only, 1 to `max`.
std::optional<int64_t> Count(std::string_view value, int64_t max) {
  // Eighteen digits at most stay below 10^18, which int64_t holds, so the sum below cannot
  // overflow before it is compared with `max`. Leading zeros count towards the eighteen.
  if (value.empty() || value.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > max) return std::nullopt;
  return n;
}

// Three results: nullopt is a value that is neither word, which the caller must tell from a plain
// no.
std::optional<bool> YesNo(std::string_view value) {
  if (platform::DosNameEquals(value, "yes")) return true;
  if (platform::DosNameEquals(value, "no")) return false;
  return std::nullopt;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A transfer URL: one of the schemes we speak, and no password in it (the
// login belongs in the netrc file, never in SETTINGS or a report line).
bool CheckUrl(std::string_view key, const std::string& url, std::string* error) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  // With no flags libcurl guesses no scheme, so "hub.example/x" fails here. So does a scheme the
  // linked libcurl was built without, before the list of schemes is looked at.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    *error = std::string(key) + " is not a URL";
    return false;
  }
  bool known = false;
  std::string scheme = SchemeOf(url);
  for (std::string_view s : kSchemes) known = known || s == scheme;
  if (!known) {
    *error = std::string(key) + " must be an ftp, ftps, sftp, http, https or file URL";
    return false;
  }
  // A password in any spelling: as such, or a user name that decodes to
  // "user:password" (or holds login options).
  char* part = nullptr;
  // `part` is libcurl's memory and is freed after each query, then set to null, so that a query
  // that finds nothing cannot lead to a second free of the last one.
  bool password = curl_url_get(u.get(), CURLUPART_PASSWORD, &part, 0) == CURLUE_OK;
  curl_free(part);
  part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_OPTIONS, &part, 0) == CURLUE_OK) password = true;
  curl_free(part);
  part = nullptr;
  // Decoding turns %3A into ':', so "joe%3Asecret" as the user name is found out as well as
  // "joe:secret".
  if (curl_url_get(u.get(), CURLUPART_USER, &part, CURLU_URLDECODE) == CURLUE_OK) {
    std::string_view user(part);
    password = password || user.find(':') != std::string_view::npos ||
               user.find(';') != std::string_view::npos;
  }
  curl_free(part);
  // The message names the key and not the URL, which would carry the password into a report line.
  if (password) {
    *error = std::string(key) + " holds a password; put the login in the NETRC file";
    return false;
  }
  return true;
}

// How a key's value is read.
enum class Kind {
  kPacketName,
  kPath,
  kUrl,
  kText,
  kSeconds,
  kDays,
  kHours,
  kBytes,
  kYesNo,
  kSendMethod,
  kTls,
  kPin
};

// One key of SETTINGS and the field it sets. An empty value leaves the key
// unset.
struct Key {
  std::string_view name;
  Kind kind;
  // These are pointers to members, so the table can be constant and SetFromValue applies them to
  // the settings being built. A row must fill the one its kind reads: `number` for seconds, days
  // and hours, `flag` for kYesNo and kTls, `bytes` for kBytes, `text` for the others. kSendMethod
  // reads none and sets its field directly. A row with the wrong one would go through a null
  // member pointer.
  std::string NodeSettings::*text = nullptr;
  int NodeSettings::*number = nullptr;
  bool NodeSettings::*flag = nullptr;
  int64_t NodeSettings::*bytes = nullptr;
};

// Names must be in upper case, since the parser puts a key into upper case before comparing. The
// array's size must grow with the rows: a spare row would have an empty name, which a line "= x"
// would match.
constexpr std::array<Key, 22> kKeys = {{
    {"HOST", Kind::kPacketName, &NodeSettings::host},
    {"DIRECTORY", Kind::kPath, &NodeSettings::directory},
    {"FETCH", Kind::kUrl, &NodeSettings::fetch},
    {"SEND", Kind::kUrl, &NodeSettings::send},
    {"IMPORT", Kind::kText, &NodeSettings::import},
    {"EXPORT", Kind::kText, &NodeSettings::exportCommand},
    {"NETRC", Kind::kPath, &NodeSettings::netrc},
    {"TIMEOUT", Kind::kSeconds, nullptr, &NodeSettings::timeoutSeconds},
    {"SEND_METHOD", Kind::kSendMethod},
    {"CONFIRM", Kind::kYesNo, nullptr, nullptr, &NodeSettings::confirm},
    {"TLS", Kind::kTls, nullptr, nullptr, &NodeSettings::tlsRequired},
    {"CAFILE", Kind::kPath, &NodeSettings::caFile},
    {"PINNEDKEY", Kind::kPin, &NodeSettings::pinnedKey},
    {"LOG", Kind::kPath, &NodeSettings::logFile},
    {"COMMAND_TIMEOUT", Kind::kSeconds, nullptr, &NodeSettings::commandTimeoutSeconds},
    {"VELK_TIMEOUT", Kind::kSeconds, nullptr, &NodeSettings::velkTimeoutSeconds},
    {"KNOWNHOSTS", Kind::kPath, &NodeSettings::knownHosts},
    {"MAXSIZE", Kind::kBytes, nullptr, nullptr, nullptr, &NodeSettings::maxSize},
    {"TLS_LEGACY_KEY", Kind::kYesNo, nullptr, nullptr, &NodeSettings::tlsLegacyKey},
    {"SEND_WAIT", Kind::kSeconds, nullptr, &NodeSettings::sendWaitSeconds},
    {"STALE_DAYS", Kind::kDays, nullptr, &NodeSettings::staleDays},
    {"BUSY_HOURS", Kind::kHours, nullptr, &NodeSettings::busyHours},
}};

// One or more "sha256//" hashes of 32 bytes in base64, ";" between.
bool IsPin(std::string_view value) {
  while (true) {
    size_t end = value.find(';');
    std::string_view one = value.substr(0, end);
    // 32 bytes make 43 base64 characters and one '=', 44 in all, after the 8 of the prefix.
    bool ok = one.starts_with("sha256//") && one.size() == 8 + 44 && one.back() == '=';
    for (char c : one.substr(8, 43)) ok = ok && (IsAsciiAlnum(c) || c == '+' || c == '/');
    if (!ok) return false;
    if (end == std::string_view::npos) return true;
    value.remove_prefix(end + 1);
  }
}

// Sets the key's field from its value; false with `error` when it is wrong.
bool SetFromValue(const Key& key, const std::string& value, const std::string& dir, NodeSettings& s,
                  std::string* error) {
  const std::string name(key.name);
  auto wrong = [&](std::string_view what) {
    *error = name + " must be " + std::string(what);
    return false;
  };
  // An empty value keeps the default. HOST goes on to IsPacketName, which refuses it, so "HOST ="
  // is reported with its line number.
  if (value.empty() && key.kind != Kind::kPacketName) return true;
  switch (key.kind) {
    case Kind::kPacketName:
      if (!IsPacketName(value)) return wrong("a packet name (letters, digits, _ and -)");
      s.*key.text = common::DosUpper(value);
      return true;
    case Kind::kPath:
      // Relative paths start at the directory of SETTINGS, not at DIRECTORY, wherever that key
      // stands: with DIRECTORY = run, LOG = node.log is still beside SETTINGS.
      s.*key.text = Absolute(value, dir);
      return true;
    case Kind::kUrl:
      // The field is set before the check. That does no harm, because ParseNodeSettings returns no
      // settings at all once one value has failed.
      s.*key.text = value;
      return CheckUrl(name, value, error);
    case Kind::kText:
      s.*key.text = value;
      return true;
    case Kind::kSeconds: {
      // The limit lets the seconds be turned into milliseconds within an int: 2147483 * 1000 is
      // still below INT_MAX. Count starts at 1, so 0 is refused for these keys.
      std::optional<int64_t> n = Count(value, INT_MAX / 1000);
      if (!n) return wrong("a number of seconds");
      s.*key.number = static_cast<int>(*n);
      return true;
    }
    case Kind::kDays:
    case Kind::kHours: {
      // 0 turns the warning off, or makes it heard at once.
      std::optional<int64_t> n = value == "0" ? 0 : Count(value, 100000);
      if (!n) return wrong(key.kind == Kind::kDays ? "a number of days" : "a number of hours");
      s.*key.number = static_cast<int>(*n);
      return true;
    }
    case Kind::kBytes: {
      // The limit, 2^50, has 16 digits and so passes Count's own limit on length.
      std::optional<int64_t> n = Count(value, int64_t{1} << 50);
      if (!n) return wrong("a number of bytes");
      s.*key.bytes = *n;
      return true;
    }
    case Kind::kYesNo: {
      std::optional<bool> b = YesNo(value);
      if (!b) return wrong("yes or no");
      s.*key.flag = *b;
      return true;
    }
    case Kind::kSendMethod:
      if (!platform::DosNameEquals(value, "POST") && !platform::DosNameEquals(value, "PUT")) {
        return wrong("POST or PUT");
      }
      s.sendMethod = platform::DosNameEquals(value, "PUT") ? SendMethod::kPut : SendMethod::kPost;
      return true;
    case Kind::kTls:
      if (!platform::DosNameEquals(value, "required") && !platform::DosNameEquals(value, "no")) {
        return wrong("required or no");
      }
      s.*key.flag = platform::DosNameEquals(value, "required");
      return true;
    case Kind::kPin:
      if (!IsPin(value)) return wrong("sha256// and a base64 public key hash");
      s.*key.text = value;
      return true;
  }
  // Each kind returns from its case; this only gives the function a value on the path after the
  // switch.
  return false;
}

}  // namespace

std::vector<std::string_view> SettingsKeys() {
  // The views point at string literals, so they outlive the call. Their order is that of the
  // table.
  std::vector<std::string_view> names;
  for (const Key& k : kKeys) names.push_back(k.name);
  return names;
}

std::string SchemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return "";
  return platform::AsciiLowerCase(url.substr(0, colon));
}

std::optional<NodeSettings> ParseNodeSettings(std::string_view text, const std::string& settingsDir,
                                              std::string* error, const std::string& home) {
  NodeSettings s;
  // Defaults that depend on the caller go in before the lines are read, so that DIRECTORY and
  // KNOWNHOSTS can replace them.
  s.directory = settingsDir;
  if (!home.empty()) s.knownHosts = Absolute(".ssh/known_hosts", home);
  // Left in place, the mark would become part of the first line: a key there would be unknown, and
  // a comment would not start with '#'.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::array<bool, kKeys.size()> seen{};
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack its newline; `pos` then becomes one more than the size, which ends
    // the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNumber;
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(lineNumber) + ": " + what;
      return std::nullopt;
    };
    // Only a whole line can be a comment. A '#' after a value belongs to the value.
    if (line.empty() || line.front() == '#') continue;
    // A NUL would end a value early for the checks and the transfer, and
    // put the rest into report lines; no key takes any other control byte.
    for (unsigned char c : line) {
      // The byte is unsigned, so those of UTF-8 text, 0x80 and up, pass; as signed chars they
      // would be below 0x20. Trim has already taken the carriage return of a CRLF line.
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", c);
        return fail(std::string("a control byte (") + code + ") in the line");
      }
    }
    // The first '=' divides the line, so a value may hold more of them, as a URL's query or a
    // PINNEDKEY hash does.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("not KEY = value");
    std::string key = common::DosUpper(Trim(line.substr(0, eq)));
    std::string value(Trim(line.substr(eq + 1)));
    size_t index = 0;
    while (index < kKeys.size() && kKeys[index].name != key) ++index;
    if (index == kKeys.size()) return fail("unknown key \"" + key + "\"");
    if (seen[index]) return fail(key + " given twice");
    // The key is marked even when its value is empty, so "LOG =" followed by a second LOG line is
    // an error too.
    seen[index] = true;
    std::string why;
    if (!SetFromValue(kKeys[index], value, settingsDir, s, &why)) return fail(why);
  }
  if (s.host.empty()) {
    *error = "no HOST";
    return std::nullopt;
  }
  // Plain http has no TLS to require.
  for (const std::string* url : {&s.fetch, &s.send}) {
    // This waits until all lines are read, because TLS may stand after the URLs. The URL can be
    // shown: CheckUrl has already refused one with a password.
    if (s.tlsRequired && SchemeOf(*url) == "http") {
      *error = "TLS = required, but " + *url + " has no TLS; use https: or ftp:";
      return std::nullopt;
    }
  }
  // A weak key is taken only from the one certificate named for this hub.
  if (s.tlsLegacyKey && s.caFile.empty() && s.pinnedKey.empty()) {
    *error =
        "TLS_LEGACY_KEY = yes needs CAFILE or PINNEDKEY: a weak key is taken only from "
        "the hub's own certificate";
    return std::nullopt;
  }
  return s;
}

std::string DirectoryFault(const NodeSettings& settings) {
  using platform::Links, platform::PathKind, platform::StatusOf;
  // Links are followed, so a symbolic link to a directory will do.
  if (StatusOf(settings.directory, Links::kFollow).kind != PathKind::kDirectory) {
    return "DIRECTORY " + settings.directory + " is not a directory";
  }
  return "";
}

std::string NetrcFault(const NodeSettings& settings) {
  if (settings.netrc.empty()) return "";
  // Through a link, the kind and the permissions are those of the file it leads to. The mask 077
  // keeps the bits of group and others: 0640 leaves 040 and is refused, 0600 leaves 0.
  const platform::PathStatus st = platform::StatusOf(settings.netrc, platform::Links::kFollow);
  if (st.kind != platform::PathKind::kRegular) return "NETRC " + settings.netrc + " is not a file";
  // Any bit for the group or others, reading or not: the file holds passwords.
  if ((st.permissions & 077) != 0) {
    return "NETRC " + settings.netrc + " may be read by others; chmod 600 it";
  }
  // libcurl would go on without it: an anonymous login.
  if (!platform::MayRead(settings.netrc)) {
    return "NETRC " + settings.netrc + " cannot be read";
  }
  return "";
}

std::string KnownHostsFault(const NodeSettings& settings) {
  // Without known hosts libcurl checks no host key and sends the login to
  // whoever answers.
  for (const std::string* url : {&settings.fetch, &settings.send}) {
    // The file matters only to sftp: a missing HOME or known-hosts file is no fault for the other
    // schemes.
    if (SchemeOf(*url) != "sftp") continue;
    if (settings.knownHosts.empty()) {
      return "an sftp URL needs a known-hosts file: set KNOWNHOSTS (there is no HOME)";
    }
    if (!platform::MayRead(settings.knownHosts)) {
      return "the known-hosts file " + settings.knownHosts + " cannot be read; sftp needs it";
    }
  }
  return "";
}

std::string CaFileFault(const NodeSettings& settings) {
  if (!settings.caFile.empty() &&
      platform::StatusOf(settings.caFile, platform::Links::kFollow).kind !=
          platform::PathKind::kRegular) {
    return "CAFILE " + settings.caFile + " is not a file";
  }
  return "";
}

// The checks run in the order listed and stop at the first fault, so one message is reported at a
// time. On success `error` is left empty. A new check needs the same form: settings in, "" for no
// fault.
bool CheckSettingsFiles(const NodeSettings& settings, std::string* error) {
  for (auto fault : {DirectoryFault, NetrcFault, KnownHostsFault, CaFileFault}) {
    *error = fault(settings);
    if (!error->empty()) return false;
  }
  return true;
}

std::string NativeDirectoryOf(const std::string& path) {
  // ParseNodeSettings builds its paths on this result, so it is made absolute. In "/srv", a
  // directory part "hubs" gives "/srv/hubs", and "." gives "/srv" itself, not "/srv/.".
  std::string dir(platform::SplitNativePath(path).dir);
  if (dir.front() == '/') return dir;
  std::string base = platform::WorkingDirectory();
  return dir == "." ? base : Absolute(dir, base);
}

}  // namespace velk::node
