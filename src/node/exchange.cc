// The exchange's steps. A packet is removed only after the step that used
// it succeeded, so a failure anywhere leaves it for the next run, and a
// success never leaves it to be used twice.
#include "node/exchange.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/run_counts.h"
#include "common/seen_record.h"
#include "node/hub_state.h"
#include "node/ledger.h"
#include "node/packet_check.h"
#include "node/send_wait.h"
#include "platform/dos_path.h"
#include "platform/file_sync.h"
#include "platform/native_path.h"
#include "velk/version.h"

namespace velk::node {
namespace {

std::string BaseName(const std::string& nativePath) {
  return std::string(platform::SplitNativePath(nativePath).name);
}

class Exchange {
 public:
  Exchange(ExchangeParts& parts, const NodeSettings& settings)
      : parts_(parts), disk_(parts.disk), settings_(settings) {}

  int Run() {
    Say("start", "velk-node " + std::string(kPackageVersion) + " in " + disk_.CurrentDir() +
                     ", host packet " + settings_.host);
    if (!LoadConfiguration()) return kExitConfig;
    bool damaged = false;
    ledger_.Load(disk_, &damaged);
    if (damaged) {
      Warn("start", Native(kLedgerName) + " is damaged; taken as empty");
    }
    hub_ = LoadHubState(disk_, &damaged);
    if (damaged) {
      Warn("start", Native(kHubStateName) + " is damaged; taken as empty");
    }
    using Step = void (Exchange::*)();
    constexpr std::pair<std::string_view, Step> kSteps[] = {
        {"fetch", &Exchange::Fetch},       {"inbound", &Exchange::Inbound},
        {"import", &Exchange::Import},     {"export", &Exchange::Export},
        {"outbound", &Exchange::Outbound}, {"send", &Exchange::Send},
    };
    for (const auto& [name, step] : kSteps) {
      (this->*step)();
      if (parts_.stopped()) {
        Fail(name, "a signal came: the steps after " + std::string(name) + " were skipped");
        break;
      }
    }
    TellSilence();
    if (hubChanged_ && !SaveHubState(disk_, hub_)) {
      Warn("summary", "cannot write " + Native(kHubStateName) +
                          ": the next run does not know when the hub last answered");
    }
    Summary();
    const int status = setupFault_ ? kExitConfig
                       : failed_   ? kExitFailed
                       : later_    ? kExitTryLater
                                   : kExitDone;
    const char* why = status == kExitConfig   ? "a configuration fault; "
                      : status == kExitFailed ? "a step failed; "
                      : status == kExitTryLater
                          ? "the hub is busy or out of reach, try again later; "
                          : "";
    Tell(failed_   ? Level::kFailure
         : warned_ ? Level::kWarning
                   : Level::kStep,
         "finished", why + std::string("exit status ") + std::to_string(status));
    return status;
  }

 private:
  void Tell(Level level, std::string_view step, std::string_view text) {
    parts_.report(level, ReportLine(parts_.clock.Now(), step, text));
  }
  void Say(std::string_view step, std::string_view text) { Tell(Level::kStep, step, text); }
  void Warn(std::string_view step, std::string_view text) {
    Tell(Level::kWarning, step, text);
    warned_ = true;
  }
  void Fail(std::string_view step, std::string_view text) {
    Tell(Level::kFailure, step, "FAILED: " + std::string(text));
    failed_ = true;
  }
  // A failure the sysop mends in SETTINGS, the netrc file or HOST.CFG.
  void FailSetup(std::string_view step, std::string_view text) {
    Fail(step, text);
    setupFault_ = true;
  }

  // The hub busy or out of reach: normal for a while, so a step line until
  // the state has lasted BUSY_HOURS; out of reach at a URL that never
  // worked is more likely a wrong one, and heard at once.
  void Later(std::string_view step, const std::string& text,
             std::optional<platform::LocalTime>* since, bool unreachable, bool workedBefore) {
    later_ = true;
    const platform::LocalTime now = parts_.clock.Now();
    // A start in the future: the clock was put back.
    if (!*since || SecondsBetween(**since, now) < 0) *since = now;
    hubChanged_ = true;
    if (unreachable && !workedBefore) {
      return Warn(step, text +
                            "; no packet has gone to or come from this URL yet: check it "
                            "(velk-node --check)");
    }
    if (!BusyHeard(**since, now, settings_.busyHours)) return Say(step, text);
    Warn(step, text + "; so since " + TimeText(**since) + ", BUSY_HOURS (" +
                   std::to_string(settings_.busyHours) + ") or longer");
  }
  // A transfer that got an answer ends a busy state.
  void Answered(std::optional<platform::LocalTime>* since) {
    if (*since) hubChanged_ = true;
    since->reset();
  }

  // No inbound packet for STALE_DAYS: once a day, a warning that names
  // where packets should come from and what to try.
  void TellSilence() {
    if (settings_.fetch.empty()) return;
    const platform::LocalTime now = parts_.clock.Now();
    platform::LocalTime since;
    if (!SilenceDue(hub_, now, settings_.staleDays, &since)) return;
    hub_.silenceTold = now;
    hubChanged_ = true;
    const int64_t days = SecondsBetween(since, now) / (24 * 3600);
    Warn("silence",
         std::string(hub_.received ? "no packet has come" : "no packet has ever come") + " from " +
             UrlFor(settings_.fetch, settings_.host + ".QWK") + " since " + TimeText(since) + " (" +
             std::to_string(days) + " days; STALE_DAYS is " + std::to_string(settings_.staleDays) +
             "): mail for this node may be piling up at the hub; check the node's account "
             "there and run velk-node --check on this SETTINGS file");
  }

  // What InspectPacket finds in the file at `dos`; nullopt when it cannot
  // be opened.
  std::optional<PacketFacts> InspectFile(const std::string& dos, std::string_view member,
                                         Inspect depth = Inspect::kCount) {
    std::unique_ptr<platform::File> file = disk_.Open(dos, platform::OpenMode::kRead);
    if (!file) return std::nullopt;
    PacketFacts facts = InspectPacket(*file, member, depth);
    (void)file->Close();  // read only
    return facts;
  }

  // Messages in a packet's message file, -1 when it cannot be told.
  int64_t MessagesIn(const std::string& dosPacket, const std::string& member) {
    std::optional<PacketFacts> facts = InspectFile(dosPacket, member);
    return facts ? facts->messages : -1;
  }
  // Messages in a REP packet: velk's count when it names the packet as it
  // is now, else counted here.
  int64_t RepMessages(const std::string& dosPacket, const std::string& member) {
    if (std::optional<platform::FileIdentity> id = disk_.Identity(dosPacket)) {
      const common::RunCounts counts = common::LoadRunCounts(disk_);
      if (const common::PacketCount* c = common::CountOf(counts, 'R', *id)) {
        return c->messages;
      }
    }
    return MessagesIn(dosPacket, member);
  }
  // The packet fetched this run, counted once.
  void CountFetched(int64_t n) {
    if (!fetchedUncounted_) return;
    fetchedUncounted_ = false;
    Add(&fetched_, n);
  }
  static void Add(int64_t* total, int64_t n) {
    if (*total >= 0) *total = n < 0 ? -1 : *total + n;
  }
  static std::string CountText(int64_t n) { return n < 0 ? "some" : std::to_string(n); }

  void Summary() {
    // A signal before the inbound step: the fetched packet waits uncounted.
    if (fetchedUncounted_) CountFetched(MessagesIn(hostQwk_, "MESSAGES.DAT"));
    std::string kept;
    for (const std::string* packet : {&hostQwk_, &nodeRep_, &nodeQwk_, &hostRep_}) {
      if (!packet->empty() && disk_.FileExists(*packet)) {
        kept += (kept.empty() ? "" : ", ") + Native(*packet);
      }
    }
    Say("summary", CountText(fetched_) + " messages fetched, " + CountText(imported_) +
                       " imported, " + CountText(exported_) + " exported, " + CountText(sent_) +
                       " sent; " +
                       (kept.empty() ? "nothing kept" : "kept for the next run: " + kept));
  }
  std::string Native(const std::string& dosPath) { return disk_.NativePath(dosPath); }

  // `fault`, when given, gets what velk's checks find wrong in the file.
  bool ReadConfiguration(const std::string& name, common::ConverterSettings* out,
                         common::ConfigProblem* fault = nullptr) {
    std::string bytes;
    common::ConferenceMap map;
    if (!disk_.FileExists(name) || !common::ReadWholeFile(disk_, name, &bytes) ||
        common::ParseConfigFile(bytes, out, &map) != common::ConfigLoad::kOk) {
      return false;
    }
    if (fault) *fault = common::CheckConfigFile(bytes);
    return true;
  }

  bool LoadConfiguration() {
    std::string name = settings_.host + ".CFG";
    common::ConfigProblem fault;
    if (!ReadConfiguration(name, &cfg_, &fault)) {
      FailSetup("start", "no readable configuration " + name + " in " + disk_.CurrentDir() +
                             "; nothing done");
      return false;
    }
    // velk refuses the file too, but only after the fetch: its paths may be
    // wrong ones.
    if (fault) {
      FailSetup("start", name + " line " + std::to_string(fault.line) + ": " + fault.what +
                             "; nothing done");
      return false;
    }
    hostQwk_ = cfg_.HostPacketPath + settings_.host + ".QWK";
    hostRep_ = cfg_.HostPacketPath + settings_.host + ".REP";
    nodeQwk_ = cfg_.NodePacketPath + cfg_.LocalPacketName + ".QWK";
    nodeRep_ = cfg_.NodePacketPath + cfg_.LocalPacketName + ".REP";
    return true;
  }

  // What the ledger knows a packet by: the fingerprint of its message
  // file, which stays the same when a hub packs the same file anew, and
  // the whole packet's, which older ledgers' entries are.
  struct PacketKeys {
    std::string messages;     ///< empty when the message file cannot be read whole
    std::string packet;       ///< empty when the packet cannot be read
    int64_t count = -1;       ///< messages in the message file; -1 when unknown
    int64_t memberSize = -1;  ///< the message file's size as listed; -1 when unknown
    bool complete = false;    ///< the fields above are all that can be known
    /// The key a new entry gets.
    const std::string& Entry() const { return messages.empty() ? packet : messages; }
  };
  PacketKeys KeysOf(const std::string& dos) {
    PacketKeys keys;
    // One read of the packet gives both keys and the count.
    std::optional<PacketFacts> facts = InspectFile(dos, "MESSAGES.DAT");
    if (!facts) return keys;
    keys.messages = facts->fingerprint;
    keys.packet = facts->packetFingerprint;
    keys.count = facts->messages;
    keys.memberSize = facts->memberSize;
    keys.complete = true;
    return keys;
  }

  // Before velk runs, what the ledger needs to tell a packet converted
  // before: the message file's size as listed (`listed`, when the fetch
  // has it), and a read of the packet only when the ledger may hold it.
  PacketKeys KeysBeforeVelk(const std::string& dos, std::optional<int64_t> listed) {
    if (!listed) {
      std::optional<PacketFacts> facts = InspectFile(dos, "MESSAGES.DAT", Inspect::kList);
      if (facts) listed = facts->memberSize;
    }
    const int64_t size = listed.value_or(-1);
    if (ledger_.MayHold(size)) return KeysOf(dos);
    PacketKeys keys;
    keys.memberSize = size;
    return keys;
  }

  // After velk ran on a packet: its message file's fingerprint and count
  // as velk wrote them, when they name this very file; else, velk having
  // written none (an older velk, a failure, a signal), read here.
  void TakeVelkCounts(const std::string& dos, PacketKeys* keys) {
    if (std::optional<platform::FileIdentity> id = disk_.Identity(dos)) {
      const common::RunCounts counts = common::LoadRunCounts(disk_);
      if (const common::PacketCount* c = common::CountOf(counts, 'Q', *id)) {
        keys->messages = c->fingerprint;
        keys->count = c->messages;
        keys->complete = true;
        return;
      }
    }
    if (keys->complete) return;
    const int64_t listed = keys->memberSize;
    *keys = KeysOf(dos);
    if (keys->memberSize < 0) keys->memberSize = listed;
  }

  // A packet the ledger knows goes without crossing again.
  bool ConvertedBefore(std::string_view step, const std::string& dos, const PacketKeys& keys) {
    if (!ledger_.Has(keys.messages) && !ledger_.Has(keys.packet)) return false;
    std::string native = Native(dos);
    if (!disk_.DeleteFile(dos)) {
      Fail(step, native + " was converted before, but it cannot be removed");
    } else {
      Say(step, native + " was converted before; removed, not converted again");
    }
    return true;
  }

  // Whether a packet is an archive holding a QWK message file, as velk's
  // unpacker needs it.
  bool IsQwkArchive(const std::string& dos) {
    std::optional<PacketFacts> facts = InspectFile(dos, "MESSAGES.DAT", Inspect::kList);
    return facts && facts->archive && facts->hasMember;
  }

  // A packet that would stop every later fetch goes aside under the first
  // of `names` (newest first), the older ones moving down the list and the
  // oldest dropped: the newest few stay for the sysop. The native name it
  // got, or empty when it cannot be moved.
  std::string MoveAside(const std::string& dos, const std::vector<std::string>& names) {
    (void)disk_.DeleteFile(names.back());  // failing, the rename over it replaces it
    for (size_t i = names.size() - 1; i >= 1; --i) {
      if (disk_.FileExists(names[i - 1], platform::Links::kRefuse)) {
        (void)disk_.Rename(names[i - 1], names[i]);
      }
    }
    return disk_.Rename(dos, names.front()) ? Native(names.front()) : "";
  }
  // A fetched file that is no packet: HOST.QWK.BAD1 the newest.
  std::string MoveAside(const std::string& dos) {
    std::vector<std::string> names;
    for (int i = 1; i <= kAsideKept; ++i) names.push_back(hostQwk_ + ".BAD" + std::to_string(i));
    return MoveAside(dos, names);
  }
  // A host packet without net status: HOST.QWK.NONET the newest, then
  // .NONET.1 and .NONET.2.
  std::string MoveAsideNoNetStatus() {
    std::vector<std::string> names{hostQwk_ + ".NONET"};
    for (int i = 1; i < kAsideKept; ++i) names.push_back(names.front() + "." + std::to_string(i));
    return MoveAside(hostQwk_, names);
  }

  // Holds the run directory against velk while a packet velk appends to is
  // read and removed; null when velk runs there now (a warning: the packet
  // waits) or the directory cannot be locked.
  std::unique_ptr<platform::Lock> HoldDirectory(std::string_view step, const std::string& kept) {
    bool held = false;
    std::unique_ptr<platform::Lock> lock = disk_.LockDirectory(".", &held);
    if (lock) {
      // A board command left running by a killed velk-node keeps velk out.
      lock->ShareWithChildren();
      return lock;
    }
    if (held) {
      Warn(step, "velk is running in " + disk_.CurrentDir() + "; " + kept);
    } else {
      Fail(step, "cannot lock " + disk_.CurrentDir() + "; " + kept);
    }
    return nullptr;
  }

  // Whether velk's record shows its pack into the REP packet `rep` cut off
  // (velk killed after the pack, before it wrote down how it ended): the
  // packet may hold a message file the record does not, and handed on now,
  // velk's next run would put that file in again. velk's next run of that
  // direction settles it first (the packet it packed from stays until
  // then). Called with the directory held, so no velk settles meanwhile.
  bool PackUnsettled(std::string_view step, const std::string& rep, char direction) {
    const std::string native = Native(rep);
    common::SeenRecord record;
    common::SeenLoad load = common::LoadSeenRecord(disk_, &record);
    const std::string recordName(common::kSeenRecordName);
    if (load == common::SeenLoad::kNotRegular || load == common::SeenLoad::kUnreadable) {
      Fail(step, recordName + " cannot be read, so it cannot tell whether velk's last pack of " +
                     native + " ended; " + native + " kept");
      return true;
    }
    // velk names the packet by the path it resolved from its own current
    // directory, which a link on the way may spell otherwise: the same file
    // counts too. Without a record, velk's copy of the packet kept during a
    // pack is all that shows one.
    std::optional<platform::FileIdentity> ours = disk_.Identity(rep);
    bool pending = false;
    for (const common::RepRecord& r : record.reps) {
      pending =
          pending || (r.pending && (r.path == native || (ours && disk_.Identity(r.path) == ours)));
    }
    pending = pending ||
              (load == common::SeenLoad::kMissing && disk_.Exists(common::KeptCopyPath(native)));
    if (!pending) return false;
    Warn(step, "velk's pack into " + native + " was cut off before " + recordName +
                   " said how it ended; " + native + " waits until the next velk " +
                   settings_.host + " " + direction + " has settled it");
    return true;
  }

  // velk's errorlevel, -1 when it could not be started, kKilled when it
  // ran past VELK_TIMEOUT.
  int RunVelk(const std::string& packet, char direction) {
    platform::Command command;
    command.programWords = {parts_.velk, packet, std::string(1, direction)};
    command.dosText = "velk " + packet + " " + direction;
    command.timeoutSeconds = settings_.velkTimeoutSeconds;
    (void)disk_.DeleteFile(kVelkErrorsName);  // one left is written anew by the run
    command.errorFile = Native(kVelkErrorsName);
    platform::RunResult r = parts_.runner.Run(command, disk_.CurrentDir());
    const int level = r.timedOut ? kKilled : r.started ? r.exitCode : -1;
    PassOnVelkErrors(command.dosText, level == 0);
    return level;
  }

  // velk's own standard error: after a run that ended well (a problem it
  // recovered from) the LOG's alone; after a failure, standard error's too.
  void PassOnVelkErrors(const std::string& what, bool ended0) {
    std::string text;
    if (!disk_.FileExists(kVelkErrorsName, platform::Links::kRefuse) ||
        !common::ReadWholeFile(disk_, kVelkErrorsName, &text)) {
      return;
    }
    (void)disk_.DeleteFile(kVelkErrorsName);  // read; the next run writes it anew
    constexpr size_t kMostLines = 40;
    size_t shown = 0, pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.empty()) continue;
      // It may quote a packet's bytes; the report is read on a terminal.
      for (char& c : line) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = '?';
      }
      if (++shown > kMostLines) {
        Tell(ended0 ? Level::kStep : Level::kFailure, "velk",
             what + " said more; see VELK.LOG in " + disk_.CurrentDir());
        return;
      }
      Tell(ended0 ? Level::kStep : Level::kFailure, "velk", what + " said: " + line);
    }
  }

  std::string VelkOutcome(const std::string& packet, char direction, int level) const {
    std::string what = "velk " + packet + " " + direction;
    if (level == kKilled) {
      return what + " ran longer than VELK_TIMEOUT (" +
             std::to_string(settings_.velkTimeoutSeconds) +
             " seconds) and was killed with its archivers";
    }
    return level < 0 ? what + " cannot start"
                     : what + " ended with errorlevel " + std::to_string(level);
  }

  // After a conversion that is done: its packet goes into the ledger and
  // away, or the next run would convert it again.
  void RemoveConverted(std::string_view step, const std::string& outcome, const std::string& dos,
                       const PacketKeys& keys, char kind) {
    const std::string& fp = keys.Entry();
    std::string native = Native(dos);
    if (!fp.empty() && !ledger_.Add(disk_, fp, kind, parts_.clock.Now(), keys.memberSize)) {
      Warn(step, "cannot write " + Native(kLedgerName) + ": a copy of " + native +
                     " offered again would be converted again");
    }
    if (disk_.FileExists(dos) && !disk_.DeleteFile(dos)) {
      Fail(step, outcome + " but " + native +
                     " cannot be removed: remove it by hand before the "
                     "next run, which would convert it again");
      return;
    }
    Say(step, outcome + "; " + native + " removed");
  }

  void Fetch() {
    if (settings_.fetch.empty()) return;
    std::string target = Native(hostQwk_);
    if (disk_.FileExists(hostQwk_)) {
      Say("fetch", target + " is still there; nothing fetched");
      return;
    }
    std::string url = UrlFor(settings_.fetch, settings_.host + ".QWK");
    if (!hub_.received && !hub_.watching) {
      hub_.watching = parts_.clock.Now();
      hubChanged_ = true;
    }
    const bool cameBefore = hub_.received && hub_.receivedFrom == url;
    // Fetched under another name and renamed when complete: velk never
    // sees a part of a packet.
    std::string temp = hostQwk_ + ".PART";
    std::unique_ptr<platform::File> file =
        disk_.Open(temp, platform::OpenMode::kCreateNew, platform::Links::kRefuse);
    if (!file) {
      Fail("fetch", "cannot create " + Native(temp));
      return;
    }
    TransferResult r = parts_.transport.Fetch(url, *file, cameBefore);
    int64_t size = file->Size();
    PacketFacts facts;
    if (r.outcome == TransferOutcome::kDone && size > 0)
      facts = InspectPacket(*file, "MESSAGES.DAT", Inspect::kList);
    if (!file->Close() && r.outcome == TransferOutcome::kDone) {
      r = {TransferOutcome::kFailed, "cannot write " + Native(temp)};
    }
    // An empty answer is no packet either.
    if (r.outcome == TransferOutcome::kDone && size == 0)
      r.outcome = TransferOutcome::kNothingThere;
    if (r.outcome == TransferOutcome::kDone && (!facts.archive || !facts.hasMember)) {
      std::string aside = MoveAside(temp);
      (void)disk_.DeleteFile(temp);  // no packet; moved aside when it could be
      return Fail("fetch", url + ": the answer (" + std::to_string(size) +
                               " bytes) is no QWK packet" +
                               (aside.empty() ? "; removed" : "; moved aside as " + aside));
    }
    if (r.outcome == TransferOutcome::kDone) {
      (void)platform::SyncToDisk(Native(temp));  // best effort; the rename below is what counts
      if (disk_.Rename(temp, hostQwk_)) {
        // Counted by the inbound step, from velk's run.
        fetchedUncounted_ = true;
        fetchedListed_ = facts.memberSize;
        hub_.received = parts_.clock.Now();
        hub_.receivedFrom = url;
        hubChanged_ = true;
        std::string got = "got " + url + " (" + std::to_string(size) + " bytes) as " + target;
        return Confirm(url, size, got);
      }
      r = {TransferOutcome::kFailed, "cannot rename it to " + target};
    }
    (void)disk_.DeleteFile(temp);  // not confirmed: the hub still holds the packet
    const bool later =
        r.outcome == TransferOutcome::kTryLater || r.outcome == TransferOutcome::kUnreachable;
    if (!later) Answered(&hub_.fetchBusy);
    if (r.outcome == TransferOutcome::kNothingThere && !r.message.empty()) {
      Warn("fetch", url + ": " + r.message);
    } else if (r.outcome == TransferOutcome::kNothingThere) {
      Say("fetch", "nothing at " + url + "; no inbound this time");
    } else if (later) {
      Later("fetch", url + ": " + r.message + "; nothing fetched this time", &hub_.fetchBusy,
            r.outcome == TransferOutcome::kUnreachable, cameBefore);
    } else if (r.outcome == TransferOutcome::kSetupFault) {
      FailSetup("fetch", url + ": " + r.message);
    } else {
      Fail("fetch", url + ": " + r.message);
    }
  }

  // A web hub serves the same packet until told it arrived.
  void Confirm(const std::string& url, int64_t size, const std::string& got) {
    std::string scheme = SchemeOf(url);
    if (!settings_.confirm || (scheme != "http" && scheme != "https")) return Say("fetch", got);
    TransferResult r = parts_.transport.Confirm(url, size);
    if (r.outcome == TransferOutcome::kDone) return Say("fetch", got + "; confirmed to the host");
    Warn("fetch",
         got + ", but the host was not told it arrived (" + r.message + "); it may offer it again");
  }

  void Inbound() {
    std::string native = Native(hostQwk_);
    if (!disk_.FileExists(hostQwk_)) {
      Say("inbound", "no " + native + "; nothing to convert");
      return;
    }
    PacketKeys keys =
        KeysBeforeVelk(hostQwk_, fetchedUncounted_ ? fetchedListed_ : std::optional<int64_t>());
    if (keys.complete) CountFetched(keys.count);
    if (ConvertedBefore("inbound", hostQwk_, keys)) return;
    int level = RunVelk(settings_.host, 'I');
    TakeVelkCounts(hostQwk_, &keys);
    CountFetched(keys.count);
    std::string outcome = VelkOutcome(settings_.host, 'I', level);
    if (level == 0) return RemoveConverted("inbound", outcome, hostQwk_, keys, 'H');
    std::string kept = "; " + native + " kept for the next run";
    // A fetched file velk cannot unpack would stop every later fetch.
    if (level > 0 && !settings_.fetch.empty() && !IsQwkArchive(hostQwk_)) {
      std::string aside = MoveAside(hostQwk_);
      if (!aside.empty())
        return Fail("inbound", outcome + "; it is no QWK packet: moved aside as " + aside);
    }
    if (level != 2) return Fail("inbound", outcome + kept);
    // Conferences without net status: the mirrored configuration converts
    // the same packet as a node packet.
    std::string mirrored = cfg_.LocalPacketName + ".CFG";
    outcome += " (no net status)";
    common::ConverterSettings m;
    if (!disk_.FileExists(mirrored)) {
      return NoNetStatus(outcome + " and there is no " + mirrored, mirrored);
    }
    if (!ReadConfiguration(mirrored, &m) ||
        Native(m.NodePacketPath + m.LocalPacketName + ".QWK") != native) {
      return NoNetStatus(outcome + " and " + mirrored + " does not read " + native, mirrored);
    }
    level = RunVelk(cfg_.LocalPacketName, 'O');
    outcome += ", then " + VelkOutcome(cfg_.LocalPacketName, 'O', level);
    if (level == 0) return RemoveConverted("inbound", outcome, hostQwk_, keys, 'H');
    Fail("inbound", outcome + kept);
  }

  // A host packet velk refuses for want of net status would be refused on
  // every later run and keep every later packet out: it goes aside, and
  // the line says how to mend the hub and how to convert it after all.
  void NoNetStatus(const std::string& outcome, const std::string& mirrored) {
    std::string native = Native(hostQwk_);
    std::string aside = MoveAsideNoNetStatus();
    if (aside.empty()) {
      return Fail("inbound", outcome + "; " + native +
                                 " cannot be moved aside, so it is kept and " +
                                 "stops every later fetch");
    }
    Fail("inbound", outcome + ": the packet carries no net status (no NETFLAGS.DAT), which a hub " +
                        "sends only with control files on in the node account's QWK settings; " +
                        "moved aside as " + aside + ", and the next run fetches the next " +
                        "packet. The hub has already moved its pointers past these messages: " +
                        "turn the control files on at the hub so that later packets carry net " +
                        "status. To convert the kept packet, write " + mirrored + " with velkcfg " +
                        "(its offer for conferences without net status) in " + disk_.CurrentDir() +
                        ", then rename " + aside + " to " + native + " while no other packet " +
                        "waits there; the next run converts it");
  }

  // A board command's exit status: -1 when it could not be started,
  // kKilled when it ran past COMMAND_TIMEOUT.
  int RunBoard(const std::string& configured, const std::string& dosFile, std::string* shown,
               const std::string& statusFile = "") {
    platform::Command command = BoardCommand(configured, Native(dosFile));
    command.timeoutSeconds = settings_.commandTimeoutSeconds;
    command.statusFile = statusFile;
    *shown = command.dosText;
    platform::RunResult r = parts_.runner.Run(command, disk_.CurrentDir());
    if (r.timedOut) return kKilled;
    return r.started ? r.exitCode : -1;
  }

  std::string BoardOutcome(const std::string& shown, int status) const {
    std::string how = status == kKilled ? " ran longer than COMMAND_TIMEOUT (" +
                                              std::to_string(settings_.commandTimeoutSeconds) +
                                              " seconds) and was killed with all it started; "
                                              "the board may have taken part of the packet"
                      : status < 0 ? " cannot start"
                                   : " ended with exit status " + std::to_string(status);
    return "\"" + shown + "\"" + how;
  }

  static std::string IdentityText(const platform::FileIdentity& id) {
    return std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
           std::to_string(id.size) + " " + std::to_string(id.modifiedNanoseconds);
  }

  // An import that a run killed meanwhile left running: its note says how
  // it ended (the runner's keeper appends that). Ended with exit status 0
  // and the packet as it was then: the board has the packet, which goes as
  // it would have. Any other ending: the packet is imported again, as after
  // any failed import. False when the step ends here.
  bool SettleCutOffImport(const std::string& native) {
    if (!disk_.Exists(kImportNoteName)) return true;
    std::string note;
    bool read = disk_.FileExists(kImportNoteName, platform::Links::kRefuse) &&
                common::ReadWholeFile(disk_, kImportNoteName, &note);
    std::optional<platform::FileIdentity> now = disk_.Identity(nodeRep_);
    bool done = read && now && note.find("\nstatus 0\n") != std::string::npos;
    if (done && note.substr(0, note.find('\n')) != IdentityText(*now)) {
      Fail("import", "the import a killed run left running ended with exit status 0, but " +
                         native +
                         " changed since: it holds mail the board took and mail added "
                         "after; kept for the sysop (remove " +
                         Native(kImportNoteName) + " to have all of it imported)");
      return false;
    }
    if (done) {
      int64_t messages = RepMessages(nodeRep_, cfg_.LocalPacketName + ".MSG");
      if (!disk_.DeleteFile(nodeRep_)) {
        Fail("import", "the import a killed run left running ended with exit status 0, but " +
                           native + " cannot be removed: remove it by hand");
        return false;
      }
      Add(&imported_, messages);
      Say("import",
          "the import a killed run left running ended with exit status 0; " + native + " removed");
    }
    if (!disk_.DeleteFile(kImportNoteName)) {
      Fail("import", "cannot remove " + Native(kImportNoteName) + "; " + native + " kept");
      return false;
    }
    return !done;
  }

  void Import() {
    if (settings_.import.empty()) return;
    std::string native = Native(nodeRep_);
    if (!disk_.FileExists(nodeRep_) && !disk_.Exists(kImportNoteName)) {
      Say("import", "no " + native + "; nothing to import");
      return;
    }
    std::unique_ptr<platform::Lock> lock =
        HoldDirectory("import", native + " waits for the next run");
    if (!lock || !SettleCutOffImport(native)) return;
    if (!disk_.FileExists(nodeRep_)) {
      Say("import", "no " + native + "; nothing to import");
      return;
    }
    if (PackUnsettled("import", nodeRep_, 'I')) return;
    int64_t messages = RepMessages(nodeRep_, cfg_.LocalPacketName + ".MSG");
    // Noted first, with the packet as the board gets it: a run after one
    // killed during the import learns how the import ended.
    std::optional<platform::FileIdentity> id = disk_.Identity(nodeRep_);
    if (!id || !disk_.ReplaceFile(kImportNoteName, IdentityText(*id) + "\n")) {
      return Fail("import", "cannot write " + Native(kImportNoteName) + "; " + native + " kept");
    }
    std::string shown;
    int status = RunBoard(settings_.import, nodeRep_, &shown, Native(kImportNoteName));
    std::string outcome = BoardOutcome(shown, status);
    if (status != 0) {
      (void)disk_.DeleteFile(kImportNoteName);  // left, it says no more than "imported again"
      return Fail("import",
                  outcome + "; " + native + " kept: the next run adds to it and imports all of it");
    }
    // Left behind, the next inbound conversion would append to mail the
    // board already has.
    if (disk_.FileExists(nodeRep_) && !disk_.DeleteFile(nodeRep_)) {
      return Fail("import", outcome + " but " + native +
                                " cannot be removed: remove it by hand "
                                "before the next run, which would import it again");
    }
    // Left, the note only tells the next run what is done already.
    (void)disk_.DeleteFile(kImportNoteName);
    Add(&imported_, messages);
    Say("import", outcome + "; " + native + " removed");
  }

  void Export() {
    if (settings_.exportCommand.empty()) return;
    std::string native = Native(nodeQwk_);
    // The board would write over a packet whose mail it already gave out.
    if (disk_.FileExists(nodeQwk_)) {
      Say("export", native + " of an earlier run is still there; not exported this time");
      return;
    }
    // velk must not read the packet while the board writes it.
    std::unique_ptr<platform::Lock> lock =
        HoldDirectory("export", "the export waits for the next run");
    if (!lock) return;
    std::string shown;
    int status = RunBoard(settings_.exportCommand, nodeQwk_, &shown);
    std::string outcome = BoardOutcome(shown, status);
    if (status != 0) return Fail("export", outcome);
    Say("export", outcome);
  }

  void Outbound() {
    std::string native = Native(nodeQwk_);
    if (!disk_.FileExists(nodeQwk_)) {
      // Control messages queued for the hub go without a node packet too.
      const std::string queue = settings_.host + ".CTL";
      if (!disk_.FileExists(queue)) {
        Say("outbound", "no " + native + "; nothing to convert");
        return;
      }
      int level = RunVelk(settings_.host, 'O');
      std::string outcome = VelkOutcome(settings_.host, 'O', level);
      if (level == 0)
        return Say("outbound", outcome + " (no " + native + ", only " + Native(queue) + ")");
      return Fail("outbound", outcome + "; " + Native(queue) + " kept for the next run");
    }
    PacketKeys keys = KeysBeforeVelk(nodeQwk_, std::nullopt);
    if (ConvertedBefore("outbound", nodeQwk_, keys)) return;
    int level = RunVelk(settings_.host, 'O');
    std::string outcome = VelkOutcome(settings_.host, 'O', level);
    if (level == 0) {
      TakeVelkCounts(nodeQwk_, &keys);
      Add(&exported_, keys.count);
      return RemoveConverted("outbound", outcome, nodeQwk_, keys, 'N');
    }
    Fail("outbound", outcome + "; " + native + " kept for the next run");
  }

  // A host that may hide a REP it has not taken yet gets the next one only
  // SEND_WAIT after the last: sent sooner, it could replace that one.
  bool WaitsAfterLastUpload(const std::string& url, const std::string& native) {
    if (!MayHideUploads(SchemeOf(url))) return false;
    platform::LocalTime now = parts_.clock.Now();
    std::optional<platform::LocalTime> last = LastUpload(disk_, now);
    if (!last) return false;
    int64_t since = SecondsBetween(*last, now);
    if (since >= settings_.sendWaitSeconds) return false;
    // A record from the future (the clock went back) starts the wait anew.
    if (since < 0 && RecordUpload(disk_, now)) last = now;
    Say("send", native + " waits: the last REP packet went to the host at " + TimeText(*last) +
                    ", and over " + SchemeOf(url) +
                    " the host does not show whether it has taken it; the next one goes " +
                    std::to_string(settings_.sendWaitSeconds) + " seconds (SEND_WAIT) after it");
    return true;
  }

  void Send() {
    if (settings_.send.empty()) return;
    std::string native = Native(hostRep_);
    if (!disk_.FileExists(hostRep_)) {
      Say("send", "no " + native + "; nothing to send");
      return;
    }
    std::string url = UrlFor(settings_.send, BaseName(native));
    std::string kept = "; " + native + " kept: the next run adds to it and sends all of it";
    if (WaitsAfterLastUpload(url, native)) return;
    std::unique_ptr<platform::Lock> lock =
        HoldDirectory("send", native + " waits for the next run");
    if (!lock) return;
    if (PackUnsettled("send", hostRep_, 'O')) return;
    std::unique_ptr<platform::File> file = disk_.Open(hostRep_, platform::OpenMode::kRead);
    if (!file) return Fail("send", "cannot read " + native + kept);
    int64_t size = file->Size();
    int64_t messages = RepMessages(hostRep_, settings_.host + ".MSG");
    TransferResult r = parts_.transport.Send(*file, url);
    (void)file->Close();  // read only
    if (r.outcome == TransferOutcome::kTryLater || r.outcome == TransferOutcome::kUnreachable) {
      return Later("send", url + ": " + r.message + kept, &hub_.sendBusy,
                   r.outcome == TransferOutcome::kUnreachable, hub_.sent && hub_.sentTo == url);
    }
    Answered(&hub_.sendBusy);
    if (r.outcome == TransferOutcome::kSetupFault) {
      return FailSetup("send", url + ": " + r.message + kept);
    }
    if (r.outcome != TransferOutcome::kDone) return Fail("send", url + ": " + r.message + kept);
    Add(&sent_, messages);
    hub_.sent = parts_.clock.Now();
    hub_.sentTo = url;
    hubChanged_ = true;
    if (MayHideUploads(SchemeOf(url)) && !RecordUpload(disk_, parts_.clock.Now())) {
      Warn("send", "cannot write " + Native(kSentName) +
                       ": the next run may send before the host has taken this REP packet");
    }
    std::string outcome = "sent " + native + " (" + std::to_string(size) + " bytes) to " + url +
                          (r.message.empty() ? "" : " (" + r.message + ")");
    if (!disk_.DeleteFile(hostRep_)) {
      return Fail("send", outcome +
                              " but it cannot be removed: remove it by hand before the "
                              "next run, which would send it again");
    }
    Say("send", outcome + "; removed");
  }

  ExchangeParts& parts_;
  platform::Disk& disk_;
  const NodeSettings& settings_;
  common::ConverterSettings cfg_;
  std::string hostQwk_, hostRep_, nodeQwk_, nodeRep_;
  // Packets moved aside that are kept, of each kind.
  static constexpr int kAsideKept = 3;
  // A command killed past its bound, for RunVelk and RunBoard.
  static constexpr int kKilled = -2;
  Ledger ledger_;
  HubState hub_;
  bool hubChanged_ = false;
  bool failed_ = false;
  bool setupFault_ = false;  ///< with failed_: the failure is the setup's
  bool later_ = false;       ///< the hub busy or out of reach
  bool warned_ = false;
  int64_t fetched_ = 0, imported_ = 0, exported_ = 0, sent_ = 0;
  bool fetchedUncounted_ = false;
  std::optional<int64_t> fetchedListed_;  ///< the fetch's listed message file size
};

}  // namespace

// Builds a new object for each call, so flags and totals start afresh and the ledger is loaded
// from disk again.
int RunExchange(ExchangeParts& parts, const NodeSettings& settings) {
  return Exchange(parts, settings).Run();
}

std::string ReportLine(const platform::LocalTime& t, std::string_view step, std::string_view text) {
  return TimeText(t) + " " + std::string(step) + ": " + std::string(text);
}

std::string_view WithoutStamp(std::string_view line) {
  return line.size() >= kStampLength ? line.substr(kStampLength) : line;
}

platform::Command BoardCommand(std::string_view configured, const std::string& nativeFile) {
  auto substitute = [&](std::string text) {
    constexpr std::string_view kPlaceholder = "[FILE]";
    size_t at = 0;
    // The sum stands on the left because subtracting the placeholder's length from a shorter text
    // would wrap around in size_t.
    while (at + kPlaceholder.size() <= text.size()) {
      if (platform::DosNameEquals(std::string_view(text).substr(at, kPlaceholder.size()),
                                  kPlaceholder)) {
        text.replace(at, kPlaceholder.size(), nativeFile);
        // Goes past the inserted path, so a path that itself contains the placeholder is not
        // expanded again without end. In "toss [FILE] /q" the match is at 5; inserting "/b/N.REP"
        // moves on to 13.
        at += nativeFile.size();
      } else {
        ++at;
      }
    }
    return text;
  };
  platform::Command command;
  // The line is split before the path goes in, so a path with spaces stays within one argument.
  for (std::string& word : platform::SplitCommandWords(configured)) {
    command.programWords.push_back(substitute(std::move(word)));
  }
  // The one-line form is filled in from the unsplit text and also serves as the command shown in
  // the report.
  command.dosText = substitute(std::string(configured));
  return command;
}

// A trailing slash marks a directory: "out/" with "HUB.QWK" gives "out/HUB.QWK". Any other URL is
// used as configured and the name is ignored.
std::string UrlFor(const std::string& url, const std::string& name) {
  return url.ends_with('/') ? url + name : url;
}

}  // namespace velk::node
