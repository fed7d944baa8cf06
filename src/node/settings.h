// The node's SETTINGS file: "KEY = value" lines naming the run directory,
// the host packet, the transfers and the board's import and export commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::node {

/// Seconds a transfer may take (and a server's reply may keep us waiting)
/// when SETTINGS does not say: a hub may pack for ten minutes before its
/// first byte.
inline constexpr int kDefaultTimeoutSeconds = 900;
/// Seconds a board command may take when SETTINGS does not say.
inline constexpr int kDefaultCommandTimeoutSeconds = 3600;
/// Seconds after an upload to a host that cannot show whether it took the
/// packet (FTP, SFTP) before the next upload, when SETTINGS does not say.
inline constexpr int kDefaultSendWaitSeconds = 600;
/// Seconds velk may take when SETTINGS does not say: past its own bound on
/// each of its two archivers, so that velk's own failure is what a hung
/// archiver shows.
inline constexpr int kDefaultVelkTimeoutSeconds = 3 * 3600;
/// Days without an inbound packet before a warning, when SETTINGS does not say.
inline constexpr int kDefaultStaleDays = 7;
/// Hours the hub may stay busy or out of reach before it is heard, when
/// SETTINGS does not say.
inline constexpr int kDefaultBusyHours = 6;
/// Bytes a fetched packet may have when SETTINGS does not say.
inline constexpr int64_t kDefaultMaxSize = int64_t{1} << 30;

enum class SendMethod {
  kPost,  ///< the hub's own dialect: the raw packet as a POST body
  kPut,   ///< a plain web server storing uploads
};

struct NodeSettings {
  std::string directory;      ///< native, absolute: where velk runs
  std::string host;           ///< the host packet name, upper-cased
  std::string fetch;          ///< URL of the host's QWK packet, or empty
  std::string send;           ///< URL the host REP packet goes to, or empty
  std::string import;         ///< the board's command taking in the node REP packet, or empty
  std::string exportCommand;  ///< the board's command writing the node QWK packet, or empty
  std::string netrc;          ///< native, absolute, or empty
  int timeoutSeconds = kDefaultTimeoutSeconds;
  SendMethod sendMethod = SendMethod::kPost;
  bool confirm = true;       ///< confirm an http(s) download to the host
  bool tlsRequired = false;  ///< ftp: URLs go over explicit TLS or not at all
  std::string caFile;        ///< native, absolute, or empty: the system's store
  std::string pinnedKey;     ///< libcurl's pinned public key form, or empty
  std::string logFile;       ///< native, absolute, or empty
  int commandTimeoutSeconds = kDefaultCommandTimeoutSeconds;
  int velkTimeoutSeconds = kDefaultVelkTimeoutSeconds;
  /// sftp's known hosts: native, absolute; empty when neither KNOWNHOSTS nor
  /// HOME names one.
  std::string knownHosts;
  int64_t maxSize = kDefaultMaxSize;
  /// Take the host's own certificate (CAFILE or PINNEDKEY) even with a key
  /// weaker than OpenSSL's default level allows.
  bool tlsLegacyKey = false;
  int sendWaitSeconds = kDefaultSendWaitSeconds;
  /// Days without an inbound packet before a warning, once a day; 0: never.
  int staleDays = kDefaultStaleDays;
  /// Hours a busy or unreachable hub stays a LOG line alone; 0: heard at once.
  int busyHours = kDefaultBusyHours;
};

/// Parses SETTINGS text (a UTF-8 byte-order mark first is allowed).
/// `settingsDir` is the native absolute directory of the file: paths are
/// taken from there when relative. `home` (may be empty) gives the default
/// known-hosts file. On a fault returns nullopt and one line
/// saying what and where in `error`. Touches no file.
std::optional<NodeSettings> ParseNodeSettings(std::string_view text, const std::string& settingsDir,
                                              std::string* error, const std::string& home = "");

/// Checks what the settings name on the disk: DIRECTORY must be a directory,
/// NETRC a regular file this user can read and only its owner may, CAFILE a
/// file, and an sftp URL needs a known-hosts file.
bool CheckSettingsFiles(const NodeSettings& settings, std::string* error);

/// CheckSettingsFiles' checks one by one: empty when it passes, else the
/// fault.
std::string DirectoryFault(const NodeSettings& settings);
std::string NetrcFault(const NodeSettings& settings);
std::string KnownHostsFault(const NodeSettings& settings);
std::string CaFileFault(const NodeSettings& settings);

/// The native directory of a path ("." for a bare name), made absolute from
/// the process's current directory.
std::string NativeDirectoryOf(const std::string& path);

/// Every key SETTINGS may hold, in the order of the manual.
std::vector<std::string_view> SettingsKeys();

/// The scheme of a URL, lower-cased ("" when it has none).
std::string SchemeOf(std::string_view url);

}  // namespace velk::node
