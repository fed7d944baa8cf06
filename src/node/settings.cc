// SETTINGS: parsing and the checks of what it names.
#include "node/settings.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/dos_path.h"

namespace velk::node {
namespace {

constexpr std::array<std::string_view, 6> kSchemes = {"ftp",  "ftps",  "sftp",
                                                      "http", "https", "file"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Absolute(std::string_view path, const std::string& base) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return base + (base.ends_with('/') ? "" : "/") + std::string(path);
}

// A packet name goes into file names and URLs as it stands.
bool IsPacketName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A transfer URL: one of the schemes we speak, and no password in it (the
// login belongs in the netrc file, never in SETTINGS or a log line).
bool CheckUrl(std::string_view key, const std::string& url, std::string* error) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    *error = std::string(key) + " is not a URL";
    return false;
  }
  char* part = nullptr;
  bool known = false;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    for (std::string_view s : kSchemes) known = known || platform::DosNameEquals(s, part);
    curl_free(part);
  }
  if (!known) {
    *error = std::string(key) + " must be an ftp, ftps, sftp, http, https or file URL";
    return false;
  }
  part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_PASSWORD, &part, 0) == CURLUE_OK) {
    curl_free(part);
    *error = std::string(key) + " holds a password; put the login in the NETRC file";
    return false;
  }
  return true;
}

}  // namespace

std::optional<NodeSettings> ParseNodeSettings(std::string_view text, const std::string& settingsDir,
                                              std::string* error) {
  NodeSettings s;
  s.directory = settingsDir;
  std::array<std::string_view, 8> keys = {"DIRECTORY", "HOST",   "FETCH", "SEND",
                                          "IMPORT",    "EXPORT", "NETRC", "TIMEOUT"};
  std::array<bool, 8> seen{};
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    ++lineNumber;
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(lineNumber) + ": " + what;
      return std::nullopt;
    };
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("not KEY = value");
    std::string key = Upper(Trim(line.substr(0, eq)));
    std::string value(Trim(line.substr(eq + 1)));
    size_t index = 0;
    while (index < keys.size() && keys[index] != key) ++index;
    if (index == keys.size()) return fail("unknown key \"" + key + "\"");
    if (seen[index]) return fail(key + " given twice");
    seen[index] = true;
    if (key == "DIRECTORY") {
      if (!value.empty()) s.directory = Absolute(value, settingsDir);
    } else if (key == "HOST") {
      if (!IsPacketName(value))
        return fail("HOST must be a packet name (letters, digits, _ and -)");
      s.host = Upper(value);
    } else if (key == "FETCH" || key == "SEND") {
      if (!value.empty() && !CheckUrl(key, value, error)) return fail(*error);
      (key == "FETCH" ? s.fetch : s.send) = value;
    } else if (key == "IMPORT") {
      s.import = value;
    } else if (key == "EXPORT") {
      s.exportCommand = value;
    } else if (key == "NETRC") {
      if (!value.empty()) s.netrc = Absolute(value, settingsDir);
    } else {  // TIMEOUT
      char* stop = nullptr;
      long seconds = std::strtol(value.c_str(), &stop, 10);
      if (value.empty() || *stop != '\0' || seconds < 1 || seconds > INT_MAX / 1000) {
        return fail("TIMEOUT must be a number of seconds");
      }
      s.timeoutSeconds = static_cast<int>(seconds);
    }
  }
  if (s.host.empty()) {
    *error = "no HOST";
    return std::nullopt;
  }
  return s;
}

bool CheckSettingsFiles(const NodeSettings& settings, std::string* error) {
  struct stat st;
  if (stat(settings.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "DIRECTORY " + settings.directory + " is not a directory";
    return false;
  }
  if (!settings.netrc.empty()) {
    if (stat(settings.netrc.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = "NETRC " + settings.netrc + " is not a file";
      return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      *error = "NETRC " + settings.netrc + " may be read by others; chmod 600 it";
      return false;
    }
  }
  return true;
}

std::string NativeDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  if (dir.front() == '/') return dir;
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  std::string base = cwd ? cwd.get() : "/";
  return dir == "." ? base : Absolute(dir, base);
}

}  // namespace velk::node
