// The conversion step of the run: the message data end, the net status, an
// earlier REP packet, the REP message file, the message walk with its
// screen and log lines, the clean-up and the packing.
#include "converter/convert.h"

#include <memory>
#include <optional>

#include "common/dos_text.h"
#include "common/qwk_messages.h"
#include "common/qwk_net_status.h"
#include "converter/message_walk.h"
#include "converter/pack.h"
#include "converter/seen_record.h"

namespace velk::converter {
namespace {

using common::DosNumber;
using common::kQwkBlockSize;

// Right-aligned in four columns, cut to the last four characters.
std::string FourColumns(int64_t value) {
  std::string s = "   " + DosNumber(value);
  return s.substr(s.size() - 4);
}

void LogConference(RunContext& run, const ConferenceTally& t) {
  AppendLogLine(run, "       QWK Conf " + FourColumns(t.qwkConference) + " --> REP Conf " +
                         FourColumns(t.repConference) + "   Messages: " + DosNumber(t.messages) +
                         " ");
}

// The walk on the screen and in the log: the number of the conference being
// read stands at one place of the line, each finished conference is logged.
class WalkReport : public WalkObserver {
 public:
  WalkReport(RunContext& run, int numberColumn) : run_(run), numberColumn_(numberColumn) {}

  void ConferenceChanged(int16_t conference, const ConferenceTally* left) override {
    common::Console& con = run_.console;
    std::string number = DosNumber(conference);
    con.MoveCursor(con.Row(), numberColumn_);
    if (con.Row() == numberRow_ && numberWidth_ > number.size()) {
      // Blank the digits of a longer number shown before, then stand where
      // the number ends.
      con.ConsolePrint(number + std::string(numberWidth_ - number.size(), ' '), false);
      con.MoveCursor(con.Row(), numberColumn_ + static_cast<int>(number.size()));
    } else {
      con.ConsolePrint(number, false);
    }
    numberRow_ = con.Row();
    numberWidth_ = number.size();
    if (left != nullptr) LogConference(run_, *left);
  }

  void NetStatusMissing(int16_t conference) override {
    ReportLine(run_, "Conf " + DosNumber(conference) + " does not have net status from host");
  }

 private:
  RunContext& run_;
  int numberColumn_;
  int numberRow_ = 0;
  size_t numberWidth_ = 0;
};

// A run that cannot go on: the work directories go, a REP packet that
// existed is left as it was. Returns errorlevel 1.
int Abandon(RunContext& run, std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) ReportLine(run, line);
  RemoveWorkDirectories(run);
  return 1;
}

}  // namespace

int ConvertMessages(RunContext& run) {
  platform::Disk& disk = run.platform.disk;
  common::Console& con = run.console;
  const std::string messagesPath = std::string(kQwkWorkDir) + "\\MESSAGES.DAT";
  const std::string repPath = std::string(kRepWorkDir) + "\\" + run.RepPacketName + ".MSG";

  // Work files are used only as regular files, never through a link: a
  // packet must not bring in, or have us append to, a file elsewhere.
  std::unique_ptr<platform::File> messages =
      disk.Open(messagesPath, platform::OpenMode::kRead, platform::Links::kRefuse);
  if (!messages) return Abandon(run, {"ERROR -- MESSAGES.DAT cannot be read."});
  int64_t end = common::FindMessageDataEnd(*messages);

  common::NetStatusTable net;
  if (run.Direction == 'I') {
    // The highest flag index a message can ask for is that of an unpaired
    // conference; a larger NETFLAGS.DAT needs no more memory than that.
    int64_t kept = static_cast<int64_t>(run.Conferences.ConferenceCount()) + 1;
    common::NetStatusLoad load = common::LoadNetStatus(
        disk, std::string(kQwkWorkDir) + "\\NETFLAGS.DAT", *messages, end, kept);
    if (load.source == common::NetStatusSource::kNone) {
      ReportLine(run, "ERROR!");
      ReportLine(run, "   Host packet does not appear to have net status.");
      ReportLine(run, "   Execution terminated.");
      return 2;
    }
    if (load.source != common::NetStatusSource::kEmptyNetFlags) {
      ReportLine(run, "Packet net status verified");
    }
    net = std::move(load.table);
  }

  // Before anything is appended: a packet already in the REP packet as it
  // stands is done. Only a REP packet with a record can hold it; for any
  // other, the walk fingerprints the message file from what it reads.
  const std::string& repNative = run.repPacketNative;
  std::string fingerprint;
  if (const RepRecord* held =
          HoldingRecord(run.seen, repNative, disk.Identity(run.RepPacketFile))) {
    std::optional<std::string> print = FingerprintFile(*messages);
    if (!print) {
      messages.reset();
      return Abandon(run, {"ERROR -- MESSAGES.DAT cannot be read."});
    }
    if (AlreadyHolds(*held, *print)) {
      messages.reset();
      ReportLine(run, "This packet is already in " + run.RepPacketPath + run.RepPacketName +
                          ".REP: nothing appended.");
      RemoveWorkDirectories(run);
      return 0;
    }
    fingerprint = *print;
  }

  bool earlier = disk.FileExists(run.RepPacketFile);
  if (earlier) {
    platform::RunResult unpacked;
    if (disk.ChangeDir(kRepWorkDir)) {
      unpacked =
          RunArchiver(run, run.Settings.UnpackCommand, run.RepPacketFile, run.repPacketNative);
      (void)disk.ChangeDir("..");  // the parent of a directory just entered
    }
    if (StopRequested(run)) {
      messages.reset();
      return StopForSignal(run);
    }
    // Without its message file the earlier packet's messages would be
    // packed over and lost.
    if (!disk.FileExists(repPath, platform::Links::kRefuse)) {
      messages.reset();
      ReportUnpackStatus(run, unpacked, run.Settings.UnpackCommand, run.RepPacketFile);
      return Abandon(run, {"ERROR -- " + run.RepPacketFile + " could not be unpacked.",
                           "   Execution terminated."});
    }
  }

  std::unique_ptr<platform::File> rep =
      disk.Open(repPath, platform::OpenMode::kReadWrite, platform::Links::kRefuse);
  if (!rep) {
    messages.reset();
    return Abandon(run, {"ERROR -- " + repPath + " cannot be written."});
  }
  int64_t repEnd = rep->Size();
  bool repOk = true;
  if (repEnd == 0) {
    std::string first = common::FitField(run.RepPacketName, kQwkBlockSize);
    repOk = rep->WriteAt(0, first.data(), first.size());
    repEnd = kQwkBlockSize;
  } else {
    ReportLine(run, "Pre-existing " + run.RepPacketPath + run.RepPacketName + ".REP file found.");
    // Blocks must stay whole, or every message behind would be misread.
    int64_t rest = repEnd % kQwkBlockSize;
    if (rest != 0) {
      std::string pad(static_cast<size_t>(kQwkBlockSize - rest), ' ');
      repOk = rep->WriteAt(repEnd, pad.data(), pad.size());
      repEnd += kQwkBlockSize - rest;
    }
  }

  con.ConsolePrint("", true);
  con.ConsolePrint("Creating " + run.RepPacketName + ".MSG -- Processing conference ", false);
  WalkRules rules;
  rules.inbound = run.Direction == 'I';
  rules.switchG = run.SwitchG;
  rules.switchNT = run.SwitchNT;
  rules.sysopName = run.SysopName;
  rules.version = run.Version;
  rules.defaultTagline = run.DefaultTagline;
  rules.conferences = &run.Conferences;
  rules.netStatus = &net;
  WalkReport report(run, con.Column());
  WalkResult walked;
  walked.end = WalkEnd::kWriteFailed;
  Fingerprint whole;
  if (repOk) {
    walked = WalkMessages(*messages, end, *rep, repEnd, rules, report,
                          fingerprint.empty() ? &whole : nullptr);
  }
  if (fingerprint.empty()) fingerprint = whole.Text();

  (void)messages->Close();  // read only: nothing to lose
  messages.reset();
  bool closed = rep->Close();
  rep.reset();
  if (walked.end != WalkEnd::kDone || !closed) {
    con.ConsolePrint("", true);
    switch (walked.end) {
      case WalkEnd::kDamaged:
        return Abandon(run, {"ERROR -- Damaged message " + DosNumber(walked.damagedNumber) +
                                 " at block " + DosNumber(walked.damagedBlock) + ": block count " +
                                 DosNumber(walked.damagedCount) + ".",
                             "   Execution terminated."});
      case WalkEnd::kReadFailed:
        return Abandon(run, {"ERROR -- MESSAGES.DAT cannot be read.", "   Execution terminated."});
      default:
        return Abandon(run,
                       {"ERROR -- " + repPath + " cannot be written.", "   Execution terminated."});
    }
  }

  if (walked.last) {
    LogConference(run, *walked.last);
    con.ConsolePrint("", true);
    ReportLine(run, "Total messages: " + DosNumber(walked.total));
  }
  if (StopRequested(run)) return StopForSignal(run);
  // The batch file deletes the packet after errorlevel 0: a failed pack must
  // not give it, or the converted messages are lost with the work directory.
  bool packed = PackRep(run, fingerprint);
  // A pack the archiver finished is recorded before the run stops.
  if (StopRequested(run)) {
    ReportLine(run, "ERROR -- Stopped by " +
                        std::string(platform::StopSignalName(run.platform.stop->Caught())) + ".");
    return 1;
  }
  return packed ? 0 : 1;
}

}  // namespace velk::converter
