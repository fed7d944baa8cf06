// The converter's run sequence and its exit procedure.
#include "converter/run.h"

#include "common/dos_text.h"
#include "converter/control_queue.h"
#include "converter/convert.h"
#include "converter/pack_rep.h"
#include "converter/rep_guard.h"
#include "platform/dos_path.h"
#include "platform/inside_dir.h"

namespace velk::converter {
namespace {

using common::DosUpper;

std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string HeaderLine(const platform::LocalTime& t) {
  std::string year = std::to_string(t.year);
  while (year.size() < 4) year = "0" + year;
  return "Date: " + TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + year +
         "   Time: " + TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) +
         "   VELK " + std::string(kBannerVersion);
}

// Takes the first occurrence of a switch out of the text: the part in front
// without its trailing blanks, one blank, the part behind without its
// leading blanks; the result without leading blanks.
bool TakeSwitch(std::string& text, std::string_view sw) {
  size_t at = text.find(sw);
  if (at == std::string::npos) return false;
  std::string front = text.substr(0, at);
  std::string back = text.substr(at + sw.size());
  while (!front.empty() && front.back() == ' ') front.pop_back();
  size_t lead = back.find_first_not_of(' ');
  back = lead == std::string::npos ? "" : back.substr(lead);
  std::string joined = front + " " + back;
  size_t first = joined.find_first_not_of(' ');
  text = first == std::string::npos ? "" : joined.substr(first);
  return true;
}

std::string Rule(size_t n) { return std::string(n, static_cast<char>(205)); }

}  // namespace

std::string CommandText(std::string_view tail) {
  size_t i = 0;
  while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
  return DosUpper(tail.substr(i));
}

ParsedCommandLine ParseCommandLine(std::string_view commandText) {
  ParsedCommandLine p;
  std::string text(commandText);
  p.switchG = TakeSwitch(text, "/G");
  p.switchNT = TakeSwitch(text, "/NT");
  p.switchNH = TakeSwitch(text, "/NH");
  p.remaining = text;
  size_t blank = text.find(' ');
  if (blank != std::string::npos) {
    p.packetName = text.substr(0, blank);
    p.direction = text.substr(blank + 1, 1);
  }
  size_t dot = p.packetName.find('.');
  if (dot != std::string::npos) p.packetName.resize(dot);
  return p;
}

void AppendLogLine(RunContext& run, std::string_view text) {
  if (!run.log) return;
  std::string line(text);
  line += "\r\n";
  // A log that stops taking lines must not stop the conversion.
  (void)run.log->WriteAt(run.log->Size(), line.data(), line.size());
}

std::string WhyCannot(RunContext& run, std::string_view dosPath) {
  const std::string reason = run.platform.disk.LastError();  // before the lookup changes it
  const std::string native = run.platform.disk.NativePath(dosPath);
  std::string detail = reason.empty() ? "" : " " + reason;
  if (native != dosPath) detail += " (" + native + ")";
  return detail.empty() ? detail : detail + ".";
}

void ReportError(RunContext& run, std::string_view text) {
  run.platform.errors.Line("velk: " + std::string(text));
}

void ReportLine(RunContext& run, std::string_view text) {
  run.console.ConsolePrint(text, true);
  // Standard error too, so cron mail and the journal show the failure.
  if (text.starts_with("ERROR")) run.platform.errors.Line(text);
  AppendLogLine(run, "     " + std::string(text));
}

int ExitWithErrorlevel(RunContext& run, int errorlevel) {
  AppendLogLine(run, "     Exiting with DOS Errorlevel " + common::DosNumber(errorlevel));
  if (run.log) {
    if (!run.log->Close()) ReportError(run, "VELK.LOG: write failed");
    run.log.reset();
  }
  run.lock.reset();  // the log block is whole: the next run may start
  run.console.ConsolePrint("", true);
  // The rule fills its row: with or without the newline the cursor goes to
  // the next row, and a reader of whole lines gets it as a line of its own.
  run.console.ConsolePrint(Rule(80), true);
  run.console.ConsolePrint("VELK " + std::string(kBannerVersion) + " " + std::string(kNoticeLine),
                           true);
  run.platform.painter.Present();
  return errorlevel;
}

namespace {

// Runs an archiver's command in the disk's current directory; `role` names
// it in the line of a command that cannot start.
platform::RunResult RunCommand(RunContext& run, platform::Command command, std::string_view role,
                               std::string_view shown) {
  command.timeoutSeconds = kArchiverTimeoutSeconds;
  // The archiver's own messages go to standard error; ours must be out first.
  run.platform.painter.Present();
  // A run asked to stop starts nothing more.
  if (StopRequested(run)) return platform::RunResult{};
  platform::RunResult result = run.platform.runner.Run(command, run.platform.disk.CurrentDir());
  // Told here for every command: what follows a command that never ran
  // would blame the packet.
  if (!result.started) {
    ReportLine(run, "ERROR -- " + std::string(role) + " command \"" + std::string(shown) +
                        "\" cannot start: " +
                        (result.whyNotStarted.empty() ? "it was not found" : result.whyNotStarted) +
                        ".");
  }
  return result;
}

}  // namespace

platform::RunResult RunArchiver(RunContext& run, std::string_view configured,
                                std::string_view packetFile, const std::string& nativeFile) {
  platform::Command command;
  std::string_view front = platform::TextBeforePlaceholder(configured);
  command.programWords = platform::SplitCommandWords(front);
  command.packetFile = std::string(packetFile);
  command.packetArgument = nativeFile;
  command.dosText = std::string(front) + " " + std::string(packetFile) + "> NUL";
  const char* role = configured == run.Settings.PackCommand ? "Pack" : "Unpack";
  return RunCommand(run, std::move(command), role,
                    std::string(front) + " " + std::string(packetFile));
}

bool UsesOwnArchivers(RunContext& run) {
  auto only = [&run](std::string_view configured, std::string_view program, bool moveAllowed) {
    const size_t placeholder = configured.find('[');
    std::string_view rest =
        placeholder == std::string_view::npos ? "" : configured.substr(placeholder);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (!platform::DosNameEquals(rest, "[FILE]")) return false;
    std::vector<std::string> words =
        platform::SplitCommandWords(platform::TextBeforePlaceholder(configured));
    if (words.empty() || !platform::DosNameEquals(words[0], program)) return false;
    for (size_t i = 1; i < words.size(); ++i) {
      if (!moveAllowed || !platform::DosNameEquals(words[i], "-m")) return false;
    }
    return run.platform.runner.IsOwnProgram(words[0]);
  };
  return only(run.Settings.PackCommand, "PKZIP", true) &&
         only(run.Settings.UnpackCommand, "PKUNZIP", false);
}

platform::RunResult RunAppend(RunContext& run, const std::vector<std::string>& files,
                              const std::vector<std::string>& knownEnds) {
  platform::Command command;
  command.programWords = {
      platform::SplitCommandWords(platform::TextBeforePlaceholder(run.Settings.PackCommand))[0],
      "--append"};
  for (const std::string& m : knownEnds) command.programWords.push_back("--known-end=" + m);
  command.packetFile = run.RepPacketFile;
  command.packetArgument = run.repPacketNative;
  command.extraWords = files;
  std::string shown = command.programWords[0] + " --append " + run.RepPacketFile;
  for (const std::string& f : files) shown += " " + f;
  command.dosText = shown + "> NUL";
  return RunCommand(run, std::move(command), "Pack", shown);
}

bool StopRequested(const RunContext& run) {
  return run.platform.stop != nullptr && run.platform.stop->Caught() != 0;
}

int StopForSignal(RunContext& run) {
  run.console.ConsolePrint("", true);
  ReportLine(run, "ERROR -- Stopped by " +
                      std::string(platform::StopSignalName(run.platform.stop->Caught())) +
                      ": the packet was not converted.");
  RemoveWorkDirectories(run);
  return 1;
}

std::string ArchiverEnd(const platform::RunResult& result) {
  if (result.timedOut) {
    return "ran longer than " + common::DosNumber(kArchiverTimeoutSeconds) +
           " seconds and was killed";
  }
  return "ended with exit status " + common::DosNumber(result.exitCode);
}

void ReportUnpackStatus(RunContext& run, const platform::RunResult& result,
                        std::string_view configured, std::string_view packetFile) {
  if (!result.started || (result.exitCode == 0 && !result.timedOut)) return;
  std::string command =
      std::string(platform::TextBeforePlaceholder(configured)) + " " + std::string(packetFile);
  ReportLine(run, "ERROR -- Unpack command \"" + command + "\" " + ArchiverEnd(result) + ".");
}

namespace {

// The steps of a run, in their order. Each reports its own failure and
// returns whether the run goes on.

void ShowBanner(RunContext& run) {
  common::Console& con = run.console;
  run.platform.screen.Clear(0x07);
  con.ConsolePrint("VELK Version " + std::string(kBannerVersion), false);
  con.ConsolePrint(" - QWK to REP conversion utility for network node operation.", true);
  con.ConsolePrint(kNoticeLine, true);
  con.ConsolePrint(Rule(80), true);
  con.ConsolePrint("", true);
}

// The start directory's lock, before anything is written: a run that finds
// it held leaves no line in the log, so no log block ever holds lines of
// two runs, and touches nothing.
bool TakeLock(RunContext& run) {
  bool held = false;
  run.lock = run.platform.disk.LockDirectory(".", &held);
  if (run.lock) return true;
  if (held) {
    ReportError(run, "another run is working in this directory; nothing done");
    run.console.ConsolePrint("ERROR: Another run of VELK or VELKCFG is working in this directory.",
                             true);
  } else {
    ReportError(run, "this directory cannot be locked; nothing done");
    run.console.ConsolePrint("ERROR: This directory cannot be locked.", true);
  }
  return false;
}

// Only a regular file: a FIFO would hang the run, a link write elsewhere.
bool OpenLog(RunContext& run, const std::string& commandText) {
  platform::Disk& disk = run.platform.disk;
  run.log = disk.Open(kLogName, platform::OpenMode::kAppend, platform::Links::kRefuse);
  if (!run.log) {
    const std::string why = WhyCannot(run, kLogName);
    bool other = disk.Exists(kLogName) && !disk.FileExists(kLogName, platform::Links::kRefuse);
    ReportError(run,
                other ? "VELK.LOG: not a regular file"
                      : "VELK.LOG: cannot be opened for appending" + why.substr(0, why.size() - 1));
    run.console.ConsolePrint(other ? "ERROR: VELK.LOG is not a regular file."
                                   : "ERROR: VELK.LOG cannot be opened." + why,
                             true);
    return false;
  }
  std::string header = HeaderLine(run.platform.clock.Now());
  AppendLogLine(run, std::string(header.size(), '='));
  AppendLogLine(run, header);
  AppendLogLine(run, "     Command line: \"" + commandText + "\"");
  return true;
}

bool ReadCommandLine(RunContext& run, const std::string& commandText) {
  ParsedCommandLine parsed = ParseCommandLine(commandText);
  if (!parsed.Accepted()) {
    common::Console& con = run.console;
    con.ConsolePrint("Your command line options:  \"" + parsed.remaining + "\"", true);
    con.ConsolePrint("", true);
    ReportLine(run, "ERROR: Incomplete command line syntax");
    con.ConsolePrint("Required Syntax:  VELK HostPacket I|O [/G]", true);
    return false;
  }
  run.Direction = parsed.direction == "I" ? RunDirection::kInbound : RunDirection::kOutbound;
  run.CommandPacketName = parsed.packetName;
  run.SwitchG = parsed.switchG;
  run.SwitchNT = parsed.switchNT;
  run.SwitchNH = parsed.switchNH;
  return true;
}

// The configuration file's values and conference lines.
bool LoadConfiguration(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  std::string configName = run.CommandPacketName + ".CFG";
  if (!disk.FileExists(configName)) {
    ReportLine(run, "Configuration file " + configName + " not found.");
    ReportLine(run, "Looked for it in " + disk.CurrentDir());
    return false;
  }
  std::string configBytes;
  if (!common::ReadWholeFile(disk, configName, &configBytes)) {
    ReportLine(
        run, "Configuration file " + configName + " cannot be read." + WhyCannot(run, configName));
    return false;
  }
  if (common::ParseConfigFile(configBytes, &run.Settings, &run.Conferences) !=
      common::ConfigLoad::kOk) {
    ReportLine(run, "Problem with " + configName + " configuration file.");
    ReportLine(run, "Local packet name not found.");
    return false;
  }
  // A value read as another would send the messages astray: refused first.
  if (common::ConfigProblem fault = common::CheckConfigFile(configBytes)) {
    ReportLine(run, "Problem with " + configName + " configuration file.");
    ReportLine(run, "ERROR: " + configName + " line " + common::DosNumber(int64_t(fault.line)) +
                        ": " + fault.what + ".");
    return false;
  }
  return true;
}

// The packets, sysop name and tagline of the run's direction.
void ChoosePackets(RunContext& run) {
  const common::ConverterSettings& s = run.Settings;
  if (run.Inbound()) {
    ReportLine(run, "HOST packet " + run.CommandPacketName + ".QWK --> NODE packet " +
                        s.LocalPacketName + ".REP");
    run.QwkPacketPath = s.HostPacketPath;
    run.QwkPacketName = run.CommandPacketName;
    run.RepPacketPath = s.NodePacketPath;
    run.RepPacketName = s.LocalPacketName;
    run.SysopName = s.HostSysop;
    run.DefaultTagline = s.HostTagline;
  } else {
    ReportLine(run, "NODE packet " + s.LocalPacketName + ".QWK --> HOST packet " +
                        run.CommandPacketName + ".REP");
    run.QwkPacketPath = s.NodePacketPath;
    run.QwkPacketName = s.LocalPacketName;
    run.RepPacketPath = s.HostPacketPath;
    run.RepPacketName = run.CommandPacketName;
    run.SysopName = s.NodeSysop;
    run.DefaultTagline = s.NodeTagline;
  }
  run.console.ConsolePrint("", true);
  run.QwkPacketFile = run.QwkPacketPath + run.QwkPacketName + ".QWK";
  run.RepPacketFile = run.RepPacketPath + run.RepPacketName + ".REP";
}

// A packet path names a directory; "\\" alone is the root.
std::string DirectoryOf(const std::string& packetPath) {
  return packetPath.size() > 1 ? packetPath.substr(0, packetPath.size() - 1) : packetPath;
}

// Both packet directories, before anything is settled or unpacked: a REP
// that cannot be written would otherwise be found only after the whole
// conversion.
bool CheckPacketDirectories(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  for (const std::string* path : {&run.QwkPacketPath, &run.RepPacketPath}) {
    const std::string dir = DirectoryOf(*path);
    if (disk.DirectoryExists(dir)) continue;
    const std::string native = disk.NativePath(dir);
    ReportLine(run, "ERROR: Packet directory " + *path +
                        (disk.Exists(dir) ? " is not a directory" : " does not exist") + " (" +
                        native + ").");
    return false;
  }
  const std::string dir = DirectoryOf(run.RepPacketPath);
  if (!disk.CanWriteIn(dir)) {
    ReportLine(run, "ERROR: Packet directory " + run.RepPacketPath + " cannot be written." +
                        WhyCannot(run, dir));
    return false;
  }
  return true;
}

bool FindQwkPacket(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  // Queued control messages go to the hub without a node packet too.
  if (!run.Inbound() && !disk.FileExists(run.QwkPacketFile) &&
      disk.FileExists(ControlQueueName(run.CommandPacketName))) {
    run.controlsOnly = true;
    run.repPacketNative = disk.NativePath(run.RepPacketFile);
    return true;
  }
  if (!disk.FileExists(run.QwkPacketFile)) {
    // The native path as well: a DOS path cannot be pasted into a shell.
    const std::string native = disk.NativePath(run.QwkPacketFile);
    ReportLine(run, "ERROR: " + run.QwkPacketFile + " not found!" +
                        (native == run.QwkPacketFile ? "" : " (" + native + ")"));
    return false;
  }
  run.qwkPacketNative = disk.NativePath(run.QwkPacketFile);
  run.repPacketNative = disk.NativePath(run.RepPacketFile);
  return true;
}

// The record read, then what earlier runs ended midway left settled.
bool ReadAndSettleRecord(RunContext& run) {
  if (!LoadRunRecord(run)) return false;
  SettleEarlierRuns(run);
  return true;
}

// Both work directories made and emptied. A name taken by something that is
// not a directory must stop the run: unpacking would land in the start
// directory.
bool PrepareWorkDirectories(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  for (std::string_view dir : {kQwkWorkDir, kRepWorkDir}) {
    if (disk.DirectoryExists(dir)) continue;
    const bool made = disk.MakeDir(dir);
    const std::string why = made ? "" : WhyCannot(run, dir);
    if (!disk.DirectoryExists(dir)) {
      ReportLine(run, "ERROR: Work directory " + std::string(dir) + " cannot be made." + why);
      return false;
    }
  }
  for (std::string_view dir : {kQwkWorkDir, kRepWorkDir}) {
    if (disk.HasFiles(dir)) (void)disk.DeleteFiles(dir);  // leftovers are overwritten anyway
  }
  return true;
}

bool UnpackQwkPacket(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  const common::ConverterSettings& s = run.Settings;
  if (run.controlsOnly) {
    ReportLine(run, "No " + run.QwkPacketFile + ": the control messages of " +
                        ControlQueueName(run.CommandPacketName) + " only.");
    return true;
  }
  run.console.ConsolePrint("Unpacking " + run.QwkPacketPath + run.QwkPacketName + ".QWK ... ",
                           false);
  platform::InsideDir work(disk, kQwkWorkDir);
  if (!work.entered()) {
    ReportLine(run, "ERROR: Work directory " + std::string(kQwkWorkDir) + " cannot be entered." +
                        WhyCannot(run, kQwkWorkDir));
    return false;
  }
  platform::RunResult unpacked =
      RunArchiver(run, s.UnpackCommand, run.QwkPacketFile, run.qwkPacketNative);
  work.Leave();
  if (StopRequested(run)) {
    (void)StopForSignal(run);
    return false;
  }
  // A killed unpack may have left a part of the message file.
  if (!unpacked.started || unpacked.timedOut) {
    ReportUnpackStatus(run, unpacked, s.UnpackCommand, run.QwkPacketFile);
    return false;
  }
  // A link counts as no file: it would bring in a file from elsewhere.
  if (!disk.FileExists(std::string(kQwkWorkDir) + "\\Messages.dat", platform::Links::kRefuse)) {
    ReportUnpackStatus(run, unpacked, s.UnpackCommand, run.QwkPacketFile);
    ReportLine(run, "ERROR -- MESSAGES.DAT not found.  Check original .QWK file.");
    return false;
  }
  return true;
}

// A packet name is a name, never a path: the configuration file, the log
// and the work directories are those of the current directory, so a path
// would read a configuration from elsewhere and double its own path. Told
// before any file is opened or written.
bool PacketNameIsAName(RunContext& run, const std::string& commandText) {
  // The first word as given, before its extension is cut: "../VERT" too.
  const std::string words = ParseCommandLine(commandText).remaining;
  const std::string name = words.substr(0, words.find(' '));
  if (name.find_first_of("/\\") == std::string::npos) return true;
  ReportError(run, "the packet name " + name + " holds a path; nothing done");
  common::Console& con = run.console;
  con.ConsolePrint("ERROR: The packet name " + name + " holds a path.", true);
  con.ConsolePrint("velk runs in the directory of the configuration file: change to it and", true);
  con.ConsolePrint("give the packet name alone.", true);
  return false;
}

std::string JoinedArguments(const std::vector<std::string>& args) {
  std::string tail;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += args[i];
  }
  return tail;
}

}  // namespace

int RunConverter(platform::Platform& platform, const std::vector<std::string>& args,
                 ArchiveReader readArchive) {
  RunContext run(platform);
  run.readArchive = std::move(readArchive);
  ShowBanner(run);
  const std::string commandText = CommandText(JoinedArguments(args));
  if (!PacketNameIsAName(run, commandText) || !TakeLock(run) || !OpenLog(run, commandText) ||
      !ReadCommandLine(run, commandText) || !LoadConfiguration(run)) {
    return ExitWithErrorlevel(run, 1);
  }
  ChoosePackets(run);
  if (!CheckPacketDirectories(run) || !FindQwkPacket(run) || !ReadAndSettleRecord(run) ||
      !PrepareWorkDirectories(run) || !UnpackQwkPacket(run)) {
    return ExitWithErrorlevel(run, 1);
  }
  return ExitWithErrorlevel(run, ConvertMessages(run));
}

}  // namespace velk::converter
