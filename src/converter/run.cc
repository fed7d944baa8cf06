// The converter's run sequence and its exit procedure.
#include "converter/run.h"


#include "common/dos_text.h"
#include "converter/convert.h"
#include "converter/leftovers.h"
#include "converter/pack.h"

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
         "   VELK " + std::string(kVersion);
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

void ReportError(RunContext& run, std::string_view text) {
  run.platform.errors.Line("velk: " + std::string(text));
}

void ReportLine(RunContext& run, std::string_view text) {
  run.console.ConsolePrint(text, true);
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
  run.console.ConsolePrint(Rule(80), false);
  run.console.ConsolePrint("VELK " + std::string(kVersion) + " " + std::string(kNoticeLine), true);
  run.platform.painter.Present();
  return errorlevel;
}

platform::RunResult RunArchiver(RunContext& run, std::string_view configured,
                                std::string_view packetFile, const std::string& nativeFile) {
  platform::Command command;
  std::string_view front = platform::TextBeforePlaceholder(configured);
  command.programWords = platform::SplitCommandWords(front);
  command.packetFile = std::string(packetFile);
  command.packetArgument = nativeFile;
  command.dosText = std::string(front) + " " + std::string(packetFile) + "> NUL";
  // The archiver's own messages go to standard error; ours must be out first.
  run.platform.painter.Present();
  // A run asked to stop starts nothing more.
  if (StopRequested(run)) return platform::RunResult{};
  return run.platform.runner.Run(command, run.platform.disk.CurrentDir());
}

void ReportUnpackStatus(RunContext& run, const platform::RunResult& result,
                        std::string_view configured, std::string_view packetFile) {
  if (!result.started || result.exitCode == 0) return;
  std::string command =
      std::string(platform::TextBeforePlaceholder(configured)) + " " + std::string(packetFile);
  ReportLine(run, "ERROR -- Unpack command \"" + command + "\" ended with exit status " +
                      common::DosNumber(result.exitCode) + ".");
}

int RunConverter(platform::Platform& platform, const std::vector<std::string>& args) {
  RunContext run(platform);
  common::Console& con = run.console;
  platform::Disk& disk = platform.disk;

  // 1. Banner.
  platform.screen.Clear(0x07);
  con.ConsolePrint("VELK Version " + std::string(kVersion), false);
  con.ConsolePrint(" - QWK to REP conversion utility for network node operation.", true);
  con.ConsolePrint(kNoticeLine, true);
  con.ConsolePrint(Rule(80), true);
  con.ConsolePrint("", true);

  // 2. Command text.
  std::string tail;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += args[i];
  }
  std::string commandText = CommandText(tail);

  // 3. The start directory's lock, before anything is written: a run that
  // finds it held leaves no line in the log, so no log block ever holds
  // lines of two runs, and touches nothing.
  bool held = false;
  run.lock = disk.LockDirectory(".", &held);
  if (!run.lock) {
    if (held) {
      ReportError(run, "another run is working in this directory; nothing done");
      con.ConsolePrint("ERROR: Another run of VELK or VELKCFG is working in this directory.", true);
    } else {
      ReportError(run, "this directory cannot be locked; nothing done");
      con.ConsolePrint("ERROR: This directory cannot be locked.", true);
    }
    return ExitWithErrorlevel(run, 1);
  }

  // Log header.
  // Only a regular file: a FIFO would hang the run, a link write elsewhere.
  run.log = disk.Open(kLogName, platform::OpenMode::kAppend, platform::Links::kRefuse);
  if (!run.log) {
    bool other = disk.Exists(kLogName) && !disk.FileExists(kLogName, platform::Links::kRefuse);
    ReportError(run, other ? "VELK.LOG: not a regular file" : "VELK.LOG: cannot be opened for appending");
    con.ConsolePrint(other ? "ERROR: VELK.LOG is not a regular file." : "ERROR: VELK.LOG cannot be opened.", true);
    return ExitWithErrorlevel(run, 1);
  }
  std::string header = HeaderLine(platform.clock.Now());
  AppendLogLine(run, std::string(header.size(), '='));
  AppendLogLine(run, header);
  AppendLogLine(run, "     Command line: \"" + commandText + "\"");

  // 4. Command line.
  ParsedCommandLine parsed = ParseCommandLine(commandText);
  if (!parsed.Accepted()) {
    con.ConsolePrint("Your command line options:  \"" + parsed.remaining + "\"", true);
    con.ConsolePrint("", true);
    ReportLine(run, "ERROR: Incomplete command line syntax");
    con.ConsolePrint("Required Syntax:  VELK HostPacket I|O [/G]", true);
    return ExitWithErrorlevel(run, 1);
  }
  run.Direction = parsed.direction[0];
  run.CommandPacketName = parsed.packetName;
  run.SwitchG = parsed.switchG;
  run.SwitchNT = parsed.switchNT;

  // 5. Configuration file.
  std::string configName = run.CommandPacketName + ".CFG";
  if (!disk.FileExists(configName)) {
    ReportLine(run, "Configuration file " + configName + " not found.");
    ReportLine(run, "Looked for it in " + disk.CurrentDir());
    return ExitWithErrorlevel(run, 1);
  }
  std::string configBytes;
  if (!common::ReadWholeFile(disk, configName, &configBytes)) {
    ReportLine(run, "Configuration file " + configName + " cannot be read.");
    return ExitWithErrorlevel(run, 1);
  }
  // 6 to 9: the values and the conference lines.
  if (common::ParseConfigFile(configBytes, &run.Settings, &run.Conferences) !=
      common::ConfigLoad::kOk) {
    ReportLine(run, "Problem with " + configName + " configuration file.");
    ReportLine(run, "Local packet name not found.");
    return ExitWithErrorlevel(run, 1);
  }
  const common::ConverterSettings& s = run.Settings;
  if (run.Direction == 'I') {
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
  con.ConsolePrint("", true);
  run.QwkPacketFile = run.QwkPacketPath + run.QwkPacketName + ".QWK";
  run.RepPacketFile = run.RepPacketPath + run.RepPacketName + ".REP";

  // 10. The packet.
  if (!disk.FileExists(run.QwkPacketFile)) {
    ReportLine(run, "ERROR: " + run.QwkPacketFile + " not found!");
    return ExitWithErrorlevel(run, 1);
  }
  run.qwkPacketNative = disk.NativePath(run.QwkPacketFile);
  run.repPacketNative = disk.NativePath(run.RepPacketFile);

  // What an earlier run ended by a signal or a crash left: its pack
  // settled in the record first, which may need its kept copy, then its
  // temporary files removed.
  if (!SettleEarlierPacks(run)) return ExitWithErrorlevel(run, 1);
  RemoveLeftovers(run);

  // 11, 12. Work directories, emptied. A name taken by something that is not
  // a directory must stop the run: unpacking would land in the start
  // directory.
  for (std::string_view dir : {kQwkWorkDir, kRepWorkDir}) {
    if (!disk.DirectoryExists(dir)) (void)disk.MakeDir(dir);  // failure shows below
    if (!disk.DirectoryExists(dir)) {
      ReportLine(run, "ERROR: Work directory " + std::string(dir) + " cannot be made.");
      return ExitWithErrorlevel(run, 1);
    }
  }
  for (std::string_view dir : {kQwkWorkDir, kRepWorkDir}) {
    if (disk.HasFiles(dir)) (void)disk.DeleteFiles(dir);  // leftovers are overwritten anyway
  }

  // 13 to 15. Unpacking.
  con.ConsolePrint("Unpacking " + run.QwkPacketPath + run.QwkPacketName + ".QWK ... ", false);
  if (!disk.ChangeDir(kQwkWorkDir)) {
    ReportLine(run, "ERROR: Work directory " + std::string(kQwkWorkDir) + " cannot be entered.");
    return ExitWithErrorlevel(run, 1);
  }
  platform::RunResult unpacked =
      RunArchiver(run, s.UnpackCommand, run.QwkPacketFile, run.qwkPacketNative);
  (void)disk.ChangeDir("..");  // the parent of a directory just entered
  if (StopRequested(run)) return ExitWithErrorlevel(run, StopForSignal(run));

  // 16. A link counts as no file: it would bring in a file from elsewhere.
  if (!disk.FileExists(std::string(kQwkWorkDir) + "\\Messages.dat", platform::Links::kRefuse)) {
    ReportUnpackStatus(run, unpacked, s.UnpackCommand, run.QwkPacketFile);
    ReportLine(run, "ERROR -- MESSAGES.DAT not found.  Check original .QWK file.");
    return ExitWithErrorlevel(run, 1);
  }

  // 17, 18.
  return ExitWithErrorlevel(run, ConvertMessages(run));
}

}  // namespace velk::converter
