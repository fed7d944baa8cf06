// The conversion step of the run: the message data end, the net status, an
// earlier REP packet, the REP message file, the message walk with its
// screen and log lines, the clean-up and the packing.
#include "converter/convert.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "archiver/archive_list.h"
#include "archiver/member_names.h"
#include "common/dos_text.h"
#include "common/qwk_control.h"
#include "common/qwk_messages.h"
#include "common/qwk_net_status.h"
#include "common/run_counts.h"
#include "common/seen_record.h"
#include "converter/control_queue.h"
#include "converter/headers_index.h"
#include "converter/headers_writer.h"
#include "converter/message_identity.h"
#include "converter/message_walk.h"
#include "converter/offset_file.h"
#include "converter/pack_rep.h"
#include "converter/range_writer.h"
#include "converter/return_paths.h"
#include "converter/sections_aside.h"
#include "platform/dos_path.h"

namespace velk::converter {

using common::AlreadyHolds;
using common::Fingerprint;
using common::FingerprintFile;
using common::HoldingRecord;
using common::JoinFingerprints;
using common::NoteCounts;
using common::RepRecord;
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
    if (numberWidth_ > number.size()) {
      // Blank the digits of a longer number shown before (on the row, or on
      // the whole line off a terminal), then stand where the number ends.
      con.ConsolePrint(number + std::string(numberWidth_ - number.size(), ' '), false);
      con.MoveCursor(con.Row(), numberColumn_ + static_cast<int>(number.size()));
    } else {
      con.ConsolePrint(number, false);
    }
    numberWidth_ = number.size();
    if (left != nullptr) {
      LogConference(run_, *left);
      Count(*left);
    }
  }

  /// Adds what a conference run held back to the counts of its conference.
  void Count(const ConferenceTally& t) {
    for (int f = 0; f < kFates; ++f) {
      if (t.heldBack[f] == 0) continue;
      auto it = std::find_if(heldBack_.begin(), heldBack_.end(), [&](const HeldBack& h) {
        return h.conference == t.qwkConference && h.fate == static_cast<Fate>(f);
      });
      if (it == heldBack_.end()) {
        heldBack_.push_back({t.qwkConference, static_cast<Fate>(f), 0});
        it = heldBack_.end() - 1;
      }
      it->messages += t.heldBack[f];
    }
  }

  /// One line per conference and reason for the messages that did not
  /// cross, in the order they were met.
  void ReportHeldBack() {
    for (const HeldBack& h : heldBack_) {
      ReportLine(run_, "Conf " + DosNumber(h.conference) + ": " + DosNumber(h.messages) +
                           (h.messages == 1 ? " message" : " messages") +
                           " not sent: " + std::string(FateText(h.fate)));
    }
  }

  /// One log line per message whose To was readdressed.
  void LogReaddressed() {
    for (const std::string& line : readdressed_) AppendLogLine(run_, "     " + line);
  }
  /// Inbound mail's senders, in file order.
  std::vector<MailSender>& senders() { return senders_; }

  void NetStatusMissing(int16_t conference) override {
    ReportLine(run_, "Conf " + DosNumber(conference) + " does not have net status from host");
  }

  /// Messages held back for any reason but being a vote.
  int64_t HeldBackMessages() const {
    int64_t n = 0;
    for (const HeldBack& h : heldBack_) n += h.fate == Fate::kVote ? 0 : h.messages;
    return n;
  }

  /// Where the sections of the messages that cross go, if anywhere.
  void WriteSectionsTo(SectionsAside* sections) { sections_ = sections; }
  void MessageCrossed(const CrossedMessage& m) override {
    if (m.mail && run_.Inbound()) {
      senders_.push_back({m.sourceOffset, std::string(m.sender), std::string(m.via)});
    }
    if (m.readdressed != nullptr) {
      // The subject is the packet's: no byte of it may end or break the line.
      std::string subject(NamesOf(m.header).subject);
      for (char& c : subject) {
        if (static_cast<uint8_t>(c) < ' ' || c == 127) c = ' ';
      }
      readdressed_.push_back(
          "Conf 0: mail readdressed to " +
          (m.readdressed->netmail ? std::string(kNetmailName) + ", first line " : std::string()) +
          m.readdressed->address + " (subject \"" + subject + "\")");
    }
    if (sections_ == nullptr) return;
    if (run_.Inbound()) {
      sections_->Crossed(m.sourceOffset, m.repOffset, m.sourceConference, m.repConference, m.header,
                         nullptr);
      return;
    }
    // Outbound, a message the node gave no Message-ID or WhenWritten gets
    // them: the same message converted again gets the same ID, so the hub
    // drops a copy sent twice.
    HeaderBytes header(m.header, common::kQwkBlockSize);
    AddedLines added;
    added.messageId =
        OutboundMessageId(m.repConference, header, {m.text, m.textLength}, run_.QwkPacketName);
    added.whenWritten = WhenWritten(header, run_.platform.clock).value_or("");
    sections_->Crossed(m.sourceOffset, m.repOffset, m.sourceConference, m.repConference, m.header,
                       &added);
  }

 private:
  struct HeldBack {
    int16_t conference;
    Fate fate;
    int64_t messages;
  };
  static std::string_view FateText(Fate fate) {
    switch (fate) {
      case Fate::kNoConference:
        return "no conference line";
      case Fate::kNoNetStatus:
        return "no net status from host";
      case Fate::kPrivateRefused:
        return "private, rule N";
      case Fate::kVote:
        return "vote";
      case Fate::kNetmail:
        return "netmail for another system";
      case Fate::kCrosses:
        break;
    }
    return "";
  }

  RunContext& run_;
  int numberColumn_;
  size_t numberWidth_ = 0;
  std::vector<HeldBack> heldBack_;
  SectionsAside* sections_ = nullptr;
  std::vector<MailSender> senders_;
  std::vector<std::string> readdressed_;
};

// Warnings of one kind past this many are counted in one line.
constexpr size_t kWarningLines = 10;

// One warning line per offset, the first few of them.
void WarnSections(RunContext& run, const std::vector<int64_t>& offsets, std::string_view what) {
  for (size_t i = 0; i < offsets.size() && i < kWarningLines; ++i) {
    ReportLine(
        run, "WARNING -- HEADERS.DAT section " + SectionName(offsets[i]) + " " + std::string(what));
  }
  if (offsets.size() > kWarningLines) {
    ReportLine(run, "WARNING -- HEADERS.DAT: " +
                        DosNumber(static_cast<int64_t>(offsets.size() - kWarningLines)) +
                        " more sections " + std::string(what));
  }
}

// The conversion's steps, in their order, and what they hand on. Each
// reports its own failure and returns whether the conversion goes on;
// one that ends it sets the errorlevel.
class Conversion {
 public:
  explicit Conversion(RunContext& run)
      : run_(run),
        disk_(run.platform.disk),
        repPath_(std::string(kRepWorkDir) + "\\" + run.RepPacketName + ".MSG") {}

  int Run() {
    if (OpenMessages() && LoadHostNetStatus() && IndexHeaders() && LoadControlQueue() &&
        NotYetInRep() && UnpackEarlierRep() && LeaveOutVotingDat() && LoadReturnPaths() &&
        OpenRepMessageFile() && OpenHeadersFile() && AppendControls() && WalkIntoRep() && Pack()) {
      SaveReturnPaths();
      FinishControlQueue();
      level_ = 0;
    }
    return level_;
  }

 private:
  // Work files are used only as regular files, never through a link: a
  // packet must not bring in, or have us append to, a file elsewhere.
  bool OpenMessages() {
    if (run_.controlsOnly) return true;  // no node packet: no messages
    const std::string path = std::string(kQwkWorkDir) + "\\MESSAGES.DAT";
    messages_ = disk_.Open(path, platform::OpenMode::kRead, platform::Links::kRefuse);
    if (!messages_)
      return Abandon({"ERROR -- MESSAGES.DAT cannot be read." + WhyCannot(run_, path)});
    end_ = common::FindMessageDataEnd(*messages_);
    return true;
  }

  // Inbound only: a host packet without net status ends the run with 2.
  bool LoadHostNetStatus() {
    if (!run_.Inbound()) return true;
    // The highest flag index a message can ask for is that of an unpaired
    // conference; a larger NETFLAGS.DAT needs no more memory than that.
    int64_t kept = static_cast<int64_t>(run_.Conferences.ConferenceCount()) + 1;
    common::NetStatusLoad load = common::LoadNetStatus(
        disk_, std::string(kQwkWorkDir) + "\\NETFLAGS.DAT", *messages_, end_, kept);
    if (load.source == common::NetStatusSource::kNone) {
      ReportLine(run_, "ERROR!");
      ReportLine(run_, "   Host packet does not appear to have net status.");
      ReportLine(run_, "   Execution terminated.");
      // Neither file: the host account's control files are most likely off.
      if (!disk_.FileExists(ControlDatPath(), platform::Links::kRefuse) &&
          !disk_.FileExists(std::string(kQwkWorkDir) + "\\NETFLAGS.DAT",
                            platform::Links::kRefuse)) {
        for (const std::string& line : common::ControlFilesOffHint(run_.CommandPacketName)) {
          ReportLine(run_, "   " + line);
        }
      }
      level_ = 2;
      return false;
    }
    if (load.source != common::NetStatusSource::kEmptyNetFlags) {
      ReportLine(run_, "Packet net status verified");
    }
    net_ = std::move(load.table);
    WarnOfAnotherQwkId();
    return true;
  }

  std::string ControlDatPath() const { return std::string(kQwkWorkDir) + "\\CONTROL.DAT"; }

  // The hub takes only REP packets named by its own QWK ID (CONTROL.DAT's
  // line 5): a host packet name that differs is told, the run goes on.
  void WarnOfAnotherQwkId() {
    std::unique_ptr<platform::File> control =
        disk_.Open(ControlDatPath(), platform::OpenMode::kRead, platform::Links::kRefuse);
    if (!control) return;
    // Line 5 lies near the start; a huge file is not read whole.
    constexpr size_t kHead = 64 * 1024;
    std::string head(static_cast<size_t>(std::min<int64_t>(control->Size(), kHead)), '\0');
    int64_t got = control->ReadAt(0, head.data(), head.size());
    (void)control->Close();  // read only
    if (got < 0) return;
    head.resize(static_cast<size_t>(got));
    std::optional<std::string> id = common::ReadControlQwkId(head);
    if (!id || common::SameQwkId(*id, run_.CommandPacketName)) return;
    for (const std::string& line : common::QwkIdWarning(*id)) ReportLine(run_, line);
  }

  std::string SourceHeadersPath() const { return std::string(kQwkWorkDir) + "\\HEADERS.DAT"; }
  std::string RepHeadersPath() const { return std::string(kRepWorkDir) + "\\HEADERS.DAT"; }

  // The packet's HEADERS.DAT, indexed in one pass; with /NH it stays out.
  bool IndexHeaders() {
    if (!disk_.FileExists(SourceHeadersPath(), platform::Links::kRefuse)) return true;
    if (run_.SwitchNH) {
      ReportLine(run_, "HEADERS.DAT left out (/NH).");
      return true;
    }
    headers_ = disk_.Open(SourceHeadersPath(), platform::OpenMode::kRead, platform::Links::kRefuse);
    HeadersIndex index;
    if (!headers_ || !IndexHeadersFile(*headers_, &index)) {
      return Abandon({"ERROR -- HEADERS.DAT cannot be read."});
    }
    index_ = std::move(index);
    for (const HeaderSection& section : index_->sections) {
      if (section.utf8) utf8Messages_.push_back(section.offset);
    }
    WarnSections(run_, index_->replaced, "given again: the last one is carried.");
    if (index_->unnamed > 0) {
      ReportLine(run_, "HEADERS.DAT: " + DosNumber(index_->unnamed) +
                           " sections without an offset for a name skipped");
    }
    return true;
  }

  // Outbound, the control message queue: read against the hub's copies,
  // each refused line told. One that cannot be read waits; it never stops
  // the node's messages.
  bool LoadControlQueue() {
    if (run_.Inbound()) return true;
    queueName_ = ControlQueueName(run_.CommandPacketName);
    if (!disk_.Exists(queueName_)) return true;
    std::string bytes;
    std::optional<platform::FileIdentity> id = disk_.Identity(queueName_);
    if (!disk_.FileExists(queueName_, platform::Links::kRefuse) || !id ||
        id->size > kLargestQueue || !common::ReadWholeFile(disk_, queueName_, &bytes)) {
      const std::string why =
          id && id->size > kLargestQueue ? " It is too large." : WhyCannot(run_, queueName_);
      ReportLine(run_, "WARNING -- " + queueName_ + " cannot be read; its lines wait." + why);
      return true;
    }
    HubCopies copies{ReadCopy(common::kDoorIdCopyExtension),
                     ReadCopy(common::kControlDatCopyExtension)};
    queue_ = ReadControlQueue(queueName_, bytes, copies, run_.SysopName, run_.platform.clock.Now());
    queueFingerprint_ = QueueFingerprint(bytes, *id);
    for (const std::string& line : queue_->refusals) ReportLine(run_, "WARNING -- " + line);
    return true;
  }

  // The start directory's copy of a host file velkcfg kept; none when it
  // is missing or is no regular file of a size such a file has.
  std::optional<std::string> ReadCopy(std::string_view extension) {
    const std::string name = run_.CommandPacketName + std::string(extension);
    std::optional<platform::FileIdentity> id = disk_.Identity(name);
    std::string bytes;
    if (!id || id->size > kLargestQueue || !disk_.FileExists(name, platform::Links::kRefuse) ||
        !common::ReadWholeFile(disk_, name, &bytes)) {
      return std::nullopt;
    }
    return bytes;
  }

  bool SendsControls() const { return queue_ && !queue_->messages.empty() && !queueHeld_; }

  // Before anything is appended: a packet already in the REP packet as it
  // stands is done, and so is a control queue. Only a REP packet with a
  // record can hold them; for any other, the walk fingerprints the message
  // file from what it reads.
  bool NotYetInRep() {
    const RepRecord* held =
        HoldingRecord(run_.seen, run_.repPacketNative, disk_.Identity(run_.RepPacketFile));
    const std::string rep = run_.RepPacketPath + run_.RepPacketName + ".REP";
    if (held != nullptr && queue_ && AlreadyHolds(*held, queueFingerprint_)) {
      queueHeld_ = true;
      ReportLine(run_, queueName_ + " is already in " + rep + ": its lines are not sent again.");
    }
    if (held != nullptr && messages_) {
      std::optional<std::string> print = FingerprintFile(*messages_);
      if (!print) return Abandon({"ERROR -- MESSAGES.DAT cannot be read."});
      if (AlreadyHolds(*held, *print)) {
        messages_.reset();
        ReportLine(run_, "This packet is already in " + rep + ": nothing appended.");
      } else {
        fingerprint_ = *print;
      }
    }
    if (messages_ || SendsControls()) return true;
    if (queue_ && !queueHeld_) ReportLine(run_, queueName_ + ": no line to send.");
    if (queueHeld_) FinishControlQueue();
    RemoveWorkDirectories(run_);
    level_ = 0;
    return false;
  }

  // The control messages, before the node's: in the REP message file, and
  // with a section when the REP carries HEADERS.DAT.
  bool AppendControls() {
    if (!SendsControls()) return true;
    for (const ControlMessage& m : queue_->messages) {
      const std::string blocks = ControlMessageBlocks(m);
      if (sections_) {
        std::string section;
        AppendControlSection(&section, repEnd_, m);
        sections_->Append(section);
      }
      repOk_ = repOk_ && rep_->WriteAt(repEnd_, blocks.data(), blocks.size());
      repEnd_ += static_cast<int64_t>(blocks.size());
    }
    const size_t n = queue_->messages.size();
    ReportLine(run_, DosNumber(static_cast<int64_t>(n)) + " control " +
                         (n == 1 ? "message" : "messages") + " for the hub from " + queueName_ +
                         ".");
    return true;
  }

  // Once the REP packet holds its lines (this run's pack, or an earlier
  // one the record knows): the queue becomes the last sent, and only the
  // lines that were refused stay queued. One that cannot be renamed now is
  // renamed by the next run, which finds it in the REP packet.
  void FinishControlQueue() {
    if (!queue_ || (!SendsControls() && !queueHeld_)) return;
    const std::string sent = run_.CommandPacketName + std::string(common::kControlSentExtension);
    bool done = false;
    if (queue_->kept.empty()) {
      done = disk_.Rename(queueName_, sent);
    } else {
      done = disk_.ReplaceFile(sent, QueueText(queue_->sent)) &&
             disk_.ReplaceFile(queueName_, QueueText(queue_->kept));
    }
    if (!done) {
      const std::string why = WhyCannot(run_, queueName_);
      ReportLine(run_, "WARNING -- " + queueName_ + " cannot be made " + sent +
                           ": the next run finds its lines sent and does so." + why);
      return;
    }
    ReportLine(run_, queueName_ + " sent: its lines are in " + sent +
                         (queue_->kept.empty() ? "." : "; the lines not sent stay queued."));
  }

  // Whether the new messages can go onto the REP packet as it is packed,
  // from what its central directory says: with the package's own
  // archivers, a message file of whole blocks and nothing the run would
  // take out of it (VOTING.DAT, HEADERS.DAT under /NH), nor need from its
  // earlier messages (their headers, for a HEADERS.DAT the run makes).
  // Anything else is unpacked and packed whole, as an outside archiver's.
  bool PlanAppend() {
    run_.appendTo.reset();
    if (!UsesOwnArchivers(run_)) return false;
    std::unique_ptr<platform::File> packet =
        disk_.Open(run_.RepPacketFile, platform::OpenMode::kRead);
    std::vector<archiver::ArchiveMember> members;
    std::string err;
    if (!packet || !archiver::ListZipMembers(*packet, &members, &err)) return false;
    EarlierRep earlier;
    bool hasMessages = false;
    for (const archiver::ArchiveMember& m : members) {
      if (archiver::MemberBaseName(m.name) != m.name ||
          platform::DosNameEquals(m.name, "VOTING.DAT")) {
        return false;
      }
      if (platform::DosNameEquals(m.name, run_.RepPacketName + ".MSG")) {
        if (hasMessages) return false;
        hasMessages = true;
        earlier.messages = m.size;
      } else if (platform::DosNameEquals(m.name, "HEADERS.DAT")) {
        if (earlier.headers) return false;
        earlier.headers = m.size;
      }
    }
    if (!hasMessages || earlier.messages < static_cast<uint64_t>(kQwkBlockSize)) return false;
    if (earlier.headers ? run_.SwitchNH : (index_.has_value() && !run_.SwitchNH)) return false;
    // Whether the new sections need a line end first.
    if (earlier.headers && *earlier.headers > 0 &&
        !archiver::ReadLastByteOf(*packet, "HEADERS.DAT", &earlier.headersLast, &err)) {
      return false;
    }
    run_.appendTo = earlier;
    return true;
  }

  // An earlier REP packet's messages go first into the new one: left
  // packed when the new ones can be appended to it, else unpacked.
  bool UnpackEarlierRep() {
    if (!disk_.FileExists(run_.RepPacketFile)) return true;
    if (PlanAppend()) return true;
    platform::RunResult unpacked;
    if (disk_.ChangeDir(kRepWorkDir)) {
      unpacked =
          RunArchiver(run_, run_.Settings.UnpackCommand, run_.RepPacketFile, run_.repPacketNative);
      (void)disk_.ChangeDir("..");  // the parent of a directory just entered
    }
    if (StopRequested(run_)) {
      messages_.reset();
      (void)StopForSignal(run_);  // errorlevel 1, as the conversion's
      return false;
    }
    // Without its message file the earlier packet's messages would be
    // packed over and lost; a killed unpack may have left a part of it.
    if (unpacked.timedOut || !disk_.FileExists(repPath_, platform::Links::kRefuse)) {
      ReportUnpackStatus(run_, unpacked, run_.Settings.UnpackCommand, run_.RepPacketFile);
      return Abandon({"ERROR -- " + run_.RepPacketFile + " could not be unpacked.",
                      "   Execution terminated."});
    }
    return true;
  }

  // Votes never cross, so no REP carries a VOTING.DAT: at the hub one turns
  // votes on for the account, and the REP's votes are then its. One that an
  // earlier REP packet brought is left out of the new one.
  bool LeaveOutVotingDat() {
    const std::string voting = std::string(kRepWorkDir) + "\\VOTING.DAT";
    if (!disk_.Exists(voting)) return true;
    if (!disk_.DeleteFile(voting)) {
      return Abandon({"ERROR -- VOTING.DAT of " + run_.RepPacketFile + " cannot be left out.",
                      "   Execution terminated."});
    }
    ReportLine(run_, "VOTING.DAT of " + run_.RepPacketFile + " left out: votes are not carried.");
    return true;
  }

  // With conference 0 paired, the return paths learnt so far: outbound to
  // readdress replies, inbound to learn more. A damaged file is told and
  // left as it is; the run goes on without it.
  bool LoadReturnPaths() {
    if (!MailPaired(run_.Conferences, run_.Inbound())) return true;
    const platform::LocalTime now = run_.platform.clock.Now();
    today_ = platform::DaysFromCivil(now.year, now.month, now.day);
    std::string why;
    paths_ = converter::LoadReturnPaths(disk_, ReturnPathsName(), &why, &pathsText_);
    if (!paths_) {
      ReportLine(run_, "WARNING -- " + ReturnPathsName() + " " + why + ": " +
                           (run_.Inbound() ? "no return paths learnt this run."
                                           : "no replies readdressed this run."));
      return true;
    }
    paths_->Expire(today_);
    return true;
  }

  std::string ReturnPathsName() const { return run_.CommandPacketName + ".RTE"; }

  // Inbound, what the mail told of its senders, once the packet is made:
  // written beside and renamed, under the run's lock.
  void SaveReturnPaths() {
    if (!paths_ || !run_.Inbound()) return;
    LearnSenders(*paths_, MergeSenders(std::move(senders_), sectionSenders_), today_);
    const std::string text = paths_->Text();
    if (text == pathsText_ || (pathsText_.empty() && paths_->paths().empty())) return;
    disk_.RemoveReplaceLeftovers(ReturnPathsName());
    if (!disk_.ReplaceFile(ReturnPathsName(), text)) {
      ReportLine(run_, "WARNING -- " + ReturnPathsName() + " cannot be written." +
                           WhyCannot(run_, ReturnPathsName()));
    }
  }

  // The REP message file, new with its first block or an earlier one made
  // whole; a write that fails here shows as the walk's write failure.
  bool OpenRepMessageFile() {
    rep_ = disk_.Open(repPath_, platform::OpenMode::kReadWrite, platform::Links::kRefuse);
    if (!rep_)
      return Abandon({"ERROR -- " + repPath_ + " cannot be written." + WhyCannot(run_, repPath_)});
    if (run_.appendTo) {
      // The earlier bytes stay packed: this file holds what comes after.
      rep_ = std::make_unique<OffsetFile>(
          std::move(rep_), static_cast<int64_t>(run_.appendTo->messages), std::string());
    }
    repEnd_ = rep_->Size();
    earlierEnd_ = repEnd_;
    if (repEnd_ == 0) {
      std::string first = common::FitField(run_.RepPacketName, kQwkBlockSize);
      repOk_ = rep_->WriteAt(0, first.data(), first.size());
      repEnd_ = kQwkBlockSize;
    } else {
      ReportLine(run_,
                 "Pre-existing " + run_.RepPacketPath + run_.RepPacketName + ".REP file found.");
      // Blocks must stay whole, or every message behind would be misread.
      int64_t rest = repEnd_ % kQwkBlockSize;
      if (rest != 0) {
        std::string pad(static_cast<size_t>(kQwkBlockSize - rest), ' ');
        repOk_ = rep_->WriteAt(repEnd_, pad.data(), pad.size());
        repEnd_ += kQwkBlockSize - rest;
      }
    }
    return true;
  }

  // The REP's HEADERS.DAT: the earlier REP packet's, appended to, or a new
  // one that first gets sections for the earlier packet's messages. None
  // when neither packet has one, or with /NH.
  bool OpenHeadersFile() {
    const bool earlierHas = run_.appendTo
                                ? run_.appendTo->headers.has_value()
                                : disk_.FileExists(RepHeadersPath(), platform::Links::kRefuse);
    if (run_.SwitchNH) {
      // Kept without sections for the new messages, it would name too few.
      if (earlierHas && disk_.DeleteFile(RepHeadersPath())) {
        ReportLine(run_, "HEADERS.DAT of the earlier REP packet left out (/NH).");
      } else if (earlierHas) {
        return Abandon({"ERROR -- " + RepHeadersPath() + " cannot be removed." +
                        WhyCannot(run_, RepHeadersPath())});
      }
      return true;
    }
    if (!index_ && !earlierHas) return true;
    repHeaders_ =
        disk_.Open(RepHeadersPath(), platform::OpenMode::kReadWrite, platform::Links::kRefuse);
    if (!repHeaders_) {
      return Abandon({"ERROR -- " + RepHeadersPath() + " cannot be written." +
                      WhyCannot(run_, RepHeadersPath())});
    }
    if (run_.appendTo && earlierHas) {
      const EarlierRep& earlier = *run_.appendTo;
      repHeaders_ = std::make_unique<OffsetFile>(
          std::move(repHeaders_), static_cast<int64_t>(*earlier.headers),
          earlier.headersLast ? std::string(1, static_cast<char>(*earlier.headersLast)) : "");
    }
    headersMade_ = !earlierHas;
    int64_t at = repHeaders_->Size();
    uint8_t last = '\n';
    if (at > 0 && repHeaders_->ReadAt(at - 1, &last, 1) != 1) {
      return Abandon({"ERROR -- " + RepHeadersPath() + " cannot be read."});
    }
    rules_ = Rules();
    sections_.emplace(headers_.get(), index_ ? &*index_ : nullptr, *repHeaders_, at, last != '\n',
                      rules_);
    if (headersMade_ && !SectionsForEarlierMessages()) {
      // Without a section for each earlier message none may be written.
      sections_.reset();
      (void)repHeaders_->Close();
      repHeaders_.reset();
      (void)disk_.DeleteFile(RepHeadersPath());
    }
    return true;
  }

  // The earlier REP packet's messages, each by its header; false, with a
  // warning, for a block count that does not fit.
  bool SectionsForEarlierMessages() {
    const int64_t end = earlierEnd_;
    uint8_t header[kQwkBlockSize];
    for (int64_t at = kQwkBlockSize; at + kQwkBlockSize <= end;) {
      if (rep_->ReadAt(at, header, sizeof header) != kQwkBlockSize) {
        ReportLine(run_, "WARNING -- " + repPath_ + " cannot be read: no HEADERS.DAT written.");
        return false;
      }
      int64_t count = common::HeaderView(header).BlockCount();
      if (count < 1) {
        ReportLine(run_, "WARNING -- " + repPath_ + ": block count " + DosNumber(count) +
                             " at block " + DosNumber(at / kQwkBlockSize + 1) +
                             ": no HEADERS.DAT written.");
        return false;
      }
      sections_->Earlier(at, header);
      at += count * kQwkBlockSize;
    }
    return true;
  }

  WalkRules Rules() const {
    WalkRules rules;
    rules.inbound = run_.Inbound();
    rules.switchG = run_.SwitchG;
    rules.switchNT = run_.SwitchNT;
    rules.sysopName = run_.SysopName;
    rules.version = run_.Version;
    rules.defaultTagline = run_.DefaultTagline;
    rules.conferences = &run_.Conferences;
    rules.netStatus = &net_;
    rules.utf8Messages = utf8Messages_;
    if (run_.Inbound()) {
      rules.mail.sysop = run_.Settings.NodeSysop;
      rules.mail.ownName = run_.Settings.LocalPacketName;
    } else {
      rules.mail.ownName = run_.CommandPacketName;
      rules.mail.paths = paths_ ? &*paths_ : nullptr;
    }
    return rules;
  }

  // The walk with its screen and log lines; both message files closed after.
  bool WalkIntoRep() {
    if (!messages_) return CloseWithoutWalk();
    walked_ = true;
    common::Console& con = run_.console;
    con.ConsolePrint("", true);
    con.ConsolePrint("Creating " + run_.RepPacketName + ".MSG -- Processing conference ", false);
    con.MarkProgressLine();
    WalkReport report(run_, con.Column());
    // The sections are written beside the walk, on a thread of their own.
    std::optional<SectionsAside> aside;
    if (sections_) {
      aside.emplace(*sections_);
      report.WriteSectionsTo(&*aside);
    }
    WalkResult walked;
    walked.end = WalkEnd::kWriteFailed;
    Fingerprint whole;
    if (repOk_) {
      // The REP message file is written on a thread of its own while the
      // walk reads and rewrites the next pieces.
      RangeWriter writer(*rep_);
      walked = WalkMessages(*messages_, end_, writer, repEnd_, Rules(), report,
                            fingerprint_.empty() ? &whole : nullptr);
    }
    if (aside) aside->Finish();  // every section written, before anything goes
    if (fingerprint_.empty()) fingerprint_ = whole.Text();
    (void)messages_->Close();  // read only: nothing to lose
    messages_.reset();
    bool closed = rep_->Close();
    rep_.reset();
    if (walked.end == WalkEnd::kDone && closed && !CloseHeaders()) return false;
    if (walked.end != WalkEnd::kDone || !closed) {
      con.ConsolePrint("", true);
      switch (walked.end) {
        case WalkEnd::kDamaged:
          return Abandon({"ERROR -- Damaged message " + DosNumber(walked.damagedNumber) +
                              " at block " + DosNumber(walked.damagedBlock) + ": block count " +
                              DosNumber(walked.damagedCount) + ".",
                          "   Execution terminated."});
        case WalkEnd::kReadFailed:
          return Abandon({"ERROR -- MESSAGES.DAT cannot be read.", "   Execution terminated."});
        default:
          return Abandon(
              {"ERROR -- " + repPath_ + " cannot be written.", "   Execution terminated."});
      }
    }
    if (walked.last) {
      LogConference(run_, *walked.last);
      report.Count(*walked.last);
      con.ConsolePrint("", true);
      ReportLine(run_, "Total messages: " + DosNumber(walked.total));
      report.ReportHeldBack();
    }
    written_ = walked.total;
    read_ = walked.total + report.HeldBackMessages();
    report.LogReaddressed();
    senders_ = std::move(report.senders());
    if (sections_) sectionSenders_ = sections_->senders();
    ReportSections();
    return true;
  }

  // No node messages to append (controls only, or the packet already in
  // the REP packet): the files closed as the walk closes them.
  bool CloseWithoutWalk() {
    bool closed = rep_->Close();
    rep_.reset();
    if (!repOk_ || !closed) {
      return Abandon({"ERROR -- " + repPath_ + " cannot be written.", "   Execution terminated."});
    }
    if (!CloseHeaders()) return false;
    ReportSections();
    return true;
  }

  // The sections written, or a failure; a HEADERS.DAT this run made that
  // got no section for a new message goes, so none stays empty or names
  // only messages of an earlier packet for nothing.
  bool CloseHeaders() {
    if (!sections_) return true;
    headers_.reset();  // read only
    bool written = sections_->Finish() && repHeaders_->Close();
    repHeaders_.reset();
    if (sections_->readFailed()) return Abandon({"ERROR -- HEADERS.DAT cannot be read."});
    if (!written) return Abandon({"ERROR -- " + RepHeadersPath() + " cannot be written."});
    if (headersMade_ && sections_->carried() + sections_->made() == 0 &&
        !disk_.DeleteFile(RepHeadersPath())) {
      return Abandon({"ERROR -- " + RepHeadersPath() + " cannot be removed."});
    }
    return true;
  }

  void ReportSections() {
    if (!sections_) return;
    const SectionWriter& s = *sections_;
    WarnSections(run_, s.mismatched(), "names another conference: one made from its header.");
    WarnSections(run_, s.tooLong(), "is too long: one made from its header.");
    if (s.carried() + s.made() > 0) {
      std::string line = "HEADERS.DAT: " + DosNumber(s.carried()) + " sections carried";
      if (s.made() > 0) line += ", " + DosNumber(s.made()) + " made from headers";
      if (s.earlier() > 0) line += ", " + DosNumber(s.earlier()) + " for earlier messages";
      ReportLine(run_, line);
    }
    if (s.dropped() > 0) {
      ReportLine(run_, "HEADERS.DAT: " + DosNumber(s.dropped()) +
                           " sections dropped: no message crossed at their offsets");
    }
  }

  // The batch file deletes the packet after errorlevel 0: a failed pack must
  // not give it, or the converted messages are lost with the work directory.
  // A pack the archiver finished is recorded before a stopped run ends.
  bool Pack() {
    if (StopRequested(run_)) {
      (void)StopForSignal(run_);  // errorlevel 1, as the conversion's
      return false;
    }
    std::vector<std::string> prints;
    if (walked_) prints.push_back(fingerprint_);
    if (SendsControls()) prints.push_back(queueFingerprint_);
    std::optional<platform::FileIdentity> before = disk_.Identity(run_.RepPacketFile);
    bool packed = PackRep(run_, JoinFingerprints(prints));
    // For velk-node's summary, which then need not count the packets again;
    // a node packet only when its messages were walked into this pack.
    if (packed) {
      const int64_t controls = SendsControls() ? static_cast<int64_t>(queue_->messages.size()) : 0;
      (void)NoteCounts(disk_, {walked_ ? run_.qwkPacketNative : std::string(),
                               walked_ ? disk_.Identity(run_.QwkPacketFile) : std::nullopt,
                               walked_ ? fingerprint_ : std::string(), read_, run_.repPacketNative,
                               before, disk_.Identity(run_.RepPacketFile), written_ + controls});
    }
    if (StopRequested(run_)) {
      ReportLine(run_, "ERROR -- Stopped by " +
                           std::string(platform::StopSignalName(run_.platform.stop->Caught())) +
                           ".");
      return false;
    }
    return packed;
  }

  // A run that cannot go on: the work directories go, a REP packet that
  // existed is left as it was; errorlevel 1.
  bool Abandon(std::initializer_list<std::string> lines) {
    messages_.reset();
    rep_.reset();
    sections_.reset();
    headers_.reset();
    repHeaders_.reset();
    for (const std::string& line : lines) ReportLine(run_, line);
    RemoveWorkDirectories(run_);
    level_ = 1;
    return false;
  }

  RunContext& run_;
  platform::Disk& disk_;
  const std::string repPath_;
  int level_ = 1;
  std::unique_ptr<platform::File> messages_;
  int64_t end_ = 0;  ///< the message data end
  common::NetStatusTable net_;
  std::string fingerprint_;  ///< the message file's, once known
  int64_t read_ = 0;         ///< messages walked, votes not counted
  int64_t written_ = 0;      ///< messages written to the REP message file
  std::unique_ptr<platform::File> rep_;
  int64_t repEnd_ = 0;
  int64_t earlierEnd_ = 0;  ///< the REP message file's length before this run
  bool repOk_ = true;
  std::unique_ptr<platform::File> headers_;  ///< the packet's HEADERS.DAT
  std::optional<HeadersIndex> index_;
  std::vector<int64_t> utf8Messages_;  ///< header offsets of the UTF-8 messages, ascending
  std::unique_ptr<platform::File> repHeaders_;
  bool headersMade_ = false;  ///< the REP's HEADERS.DAT is this run's
  WalkRules rules_;
  std::optional<SectionWriter> sections_;
  bool walked_ = false;  ///< the node's messages were walked into the REP
  /// The control message queue, when there is one that could be read.
  std::string queueName_;
  std::optional<ControlQueue> queue_;
  std::string queueFingerprint_;
  bool queueHeld_ = false;  ///< the REP packet holds its lines already
  /// A queue, or a copy of a host file, past this is no file of ours.
  static constexpr int64_t kLargestQueue = 1 << 20;
  // With conference 0 paired: the return paths as read (none when the file
  // is damaged), its text, today's day number, and what the walk learnt.
  std::optional<ReturnPaths> paths_;
  std::string pathsText_;
  int64_t today_ = 0;
  std::vector<MailSender> senders_;
  std::vector<SectionSender> sectionSenders_;
};

}  // namespace

int ConvertMessages(RunContext& run) { return Conversion(run).Run(); }

}  // namespace velk::converter
