// The converter's run: start-up, command line, log, configuration, work
// directories and unpacking, then the hand-off to the packet conversion.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/archive_list.h"
#include "common/config.h"
#include "common/console.h"
#include "common/seen_record.h"
#include "platform/platform.h"

namespace velk::converter {

/// The converter's own version, which its banner, VELK.LOG and closing
/// lines carry (the package's is velk::kPackageVersion, for --version).
inline constexpr std::string_view kBannerVersion = "2.10";
inline constexpr std::string_view kNoticeLine = "Free software for QWK network nodes; no warranty.";
inline constexpr std::string_view kLogName = "VELK.LOG";
inline constexpr std::string_view kQwkWorkDir = "VELKQWK";
inline constexpr std::string_view kRepWorkDir = "VELKREP";
/// Seconds an archiver may run before it is killed and its step fails: far
/// past any real packet's unpack or pack, short of a hung one holding the
/// directory for ever.
inline constexpr int kArchiverTimeoutSeconds = 3600;

/// Reads a packed REP packet through, for the check before its pack counts;
/// tests give one that reads their stand-in archives.
using ArchiveReader =
    std::function<bool(platform::File&, std::vector<archiver::ArchiveMember>*, std::string*)>;

/// What the central directory of a REP packet still waiting for its import
/// says of it, when the run appends its new messages to the packet with the
/// package's own pkzip instead of unpacking and packing the earlier ones.
struct EarlierRep {
  uint64_t messages = 0;                     ///< the message file's size
  std::optional<uint64_t> headers;           ///< HEADERS.DAT's size, when it has one
  std::optional<unsigned char> headersLast;  ///< HEADERS.DAT's last byte
};

/// Inbound: the host's QWK packet into a REP packet for the node; outbound:
/// the node's QWK packet into a REP packet for the host.
enum class RunDirection { kInbound, kOutbound };

/// The run state, built by the run sequence and read by the conversion.
/// The PascalCase fields are the run's values, named as the run sequence and
/// the configuration file name them; the camelCase ones are the plumbing
/// that carries them (platform, screen, lock, log, native paths).
struct RunContext {
  RunContext(platform::Platform& p) : platform(p), console(p.screen, 1) {
    if (p.painter.TakesWholeLines()) console.SendWholeLinesTo(&p.painter);
  }

  // Plumbing.
  platform::Platform& platform;
  common::Console console;
  /// The start directory's lock: one run at a time works in it. Taken
  /// before the log is written and released after it is closed.
  std::unique_ptr<platform::Lock> lock;
  std::unique_ptr<platform::File> log;
  // The two packet files as native paths resolved from the start directory,
  // for the archivers, which run in the work directories.
  std::string qwkPacketNative;
  std::string repPacketNative;
  /// The seen-packet record, read once the run holds the lock.
  common::SeenRecord seen;
  /// Whether there was a record file when the record was read.
  bool recordFound = false;
  ArchiveReader readArchive = archiver::ReadArchiveMembers;
  /// Outbound without a node packet: the control message queue alone.
  bool controlsOnly = false;
  /// Set when the new messages go onto the REP packet by an append.
  std::optional<EarlierRep> appendTo;

  // The run's values.
  RunDirection Direction = RunDirection::kInbound;  ///< "I" or "O" on the command line
  bool Inbound() const { return Direction == RunDirection::kInbound; }
  std::string CommandPacketName;
  common::ConverterSettings Settings;
  std::string QwkPacketPath, QwkPacketName;
  std::string RepPacketPath, RepPacketName;
  std::string QwkPacketFile;
  std::string RepPacketFile;
  std::string SysopName;
  std::string DefaultTagline;
  bool SwitchG = false;
  bool SwitchNT = false;
  bool SwitchNH = false;  ///< no HEADERS.DAT in the REP
  std::string Version{kBannerVersion};
  common::ConferenceMap Conferences;  ///< the conference lines
};

/// What the command-line parsing found.
struct ParsedCommandLine {
  std::string packetName;
  std::string direction;  ///< the one character after the first blank, or empty
  std::string remaining;  ///< the command text with the switches taken out
  bool switchG = false;
  bool switchNT = false;
  bool switchNH = false;
  bool Accepted() const { return !packetName.empty() && (direction == "I" || direction == "O"); }
};

/// The command text: leading blanks and tabs removed, upper-cased.
std::string CommandText(std::string_view tail);
/// Parses the upper-cased command text.
ParsedCommandLine ParseCommandLine(std::string_view commandText);

/// Shows the text and appends it to the log, indented by five blanks; a
/// line that starts with "ERROR" also goes to standard error.
void ReportLine(RunContext& run, std::string_view text);
/// What follows a "cannot" line's own text, asked right after the call
/// that failed: the system's reason and the native path the DOS path
/// resolved to, " Permission denied (/home/bbs/host)."; empty when there is
/// neither.
std::string WhyCannot(RunContext& run, std::string_view dosPath);
/// Appends one line to the log only, as it stands.
void AppendLogLine(RunContext& run, std::string_view text);

/// Writes "velk: " and the text as one line to standard error.
void ReportError(RunContext& run, std::string_view text);

/// The one way a run ends: logs the exit line, closes the log, shows the
/// footer; returns the errorlevel, for main to end the process with.
int ExitWithErrorlevel(RunContext& run, int errorlevel);

/// Runs a configured archiver on a packet file in the disk's current
/// directory, the DOS text being the part in front of "[", a blank, the
/// file and "> NUL"; the archiver gets the file as `nativeFile`. One that
/// runs past kArchiverTimeoutSeconds is killed.
platform::RunResult RunArchiver(RunContext& run, std::string_view configured,
                                std::string_view packetFile, const std::string& nativeFile);

/// Whether the configured pack and unpack commands are the package's own
/// `PKZIP [-m]` and `PKUNZIP`, nothing else on their command lines, and
/// start its own programs: then a REP packet can be appended to.
bool UsesOwnArchivers(RunContext& run);

/// The package's pkzip appending `files` (names in the disk's current
/// directory) to the members of the REP packet: "PKZIP --append
/// [--known-end=MEMBER]... PACKET FILE...", a --known-end for each of
/// `knownEnds`; as RunArchiver otherwise.
platform::RunResult RunAppend(RunContext& run, const std::vector<std::string>& files,
                              const std::vector<std::string>& knownEnds = {});

/// True when a stop signal was caught.
bool StopRequested(const RunContext& run);
/// Ends a run that was asked to stop: the signal's line, the work
/// directories removed. Returns errorlevel 1.
int StopForSignal(RunContext& run);

/// How an archiver ended, for an error line: "ended with exit status N",
/// or that it was killed past its bound.
std::string ArchiverEnd(const platform::RunResult& result);

/// Reports an unpack command that ended with a nonzero exit status or was
/// killed past its bound; nothing for one that succeeded or could not be
/// started (the runner said why).
void ReportUnpackStatus(RunContext& run, const platform::RunResult& result,
                        std::string_view configured, std::string_view packetFile);

/// The whole converter run; `args` are the command-line arguments after the
/// program name. Returns the errorlevel.
int RunConverter(platform::Platform& platform, const std::vector<std::string>& args,
                 ArchiveReader readArchive = archiver::ReadArchiveMembers);

}  // namespace velk::converter
