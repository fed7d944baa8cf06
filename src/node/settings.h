// The node's SETTINGS file: "KEY = value" lines naming the run directory,
// the host packet, the transfers and the board's import and export commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velk::node {

/// Seconds a transfer may take when SETTINGS does not say.
inline constexpr int kDefaultTimeoutSeconds = 900;

struct NodeSettings {
  std::string directory;      ///< native, absolute: where velk runs
  std::string host;           ///< the host packet name, upper-cased
  std::string fetch;          ///< URL of the host's QWK packet, or empty
  std::string send;           ///< URL the host REP packet goes to, or empty
  std::string import;         ///< the board's command taking in the node REP packet, or empty
  std::string exportCommand;  ///< the board's command writing the node QWK packet, or empty
  std::string netrc;          ///< native, absolute, or empty
  int timeoutSeconds = kDefaultTimeoutSeconds;
};

/// Parses SETTINGS text. `settingsDir` is the native absolute directory of
/// the file: DIRECTORY and NETRC are taken from there when relative. On a
/// fault returns nullopt and one line saying what and where in `error`.
/// Touches no file.
std::optional<NodeSettings> ParseNodeSettings(std::string_view text, const std::string& settingsDir,
                                              std::string* error);

/// Checks what the settings name on the disk: DIRECTORY must be a directory,
/// NETRC a regular file that only its owner may read.
bool CheckSettingsFiles(const NodeSettings& settings, std::string* error);

/// The native directory of a path ("." for a bare name), made absolute from
/// the process's current directory.
std::string NativeDirectoryOf(const std::string& path);

}  // namespace velk::node
