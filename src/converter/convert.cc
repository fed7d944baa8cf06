// The message walk: every message of MESSAGES.DAT that may cross is
// renumbered, filtered, tagged and appended to the REP message file.
#include "converter/convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/dos_text.h"
#include "common/qwk_messages.h"
#include "converter/net_status.h"
#include "converter/pack.h"
#include "converter/seen_record.h"

namespace velk::converter {
namespace {

using common::DosNumber;
using common::kBlockSize;
using common::MessageHeader;

constexpr int64_t kChunkBlocks = 32;
constexpr size_t kChunkBytes = kChunkBlocks * kBlockSize;
constexpr char kLineEnd = static_cast<char>(227);
constexpr std::string_view kMark = " \xFE ";  // blank, 254, blank

// Right-aligned in four columns, cut to the last four characters.
std::string R(int64_t value) {
  std::string s = "   " + DosNumber(value);
  return s.substr(s.size() - 4);
}

// Byte 227 followed by "---" anywhere in the bytes. Texts hold far fewer
// "-" than line ends, so the search looks for the dashes.
bool HasTearMark(const uint8_t* p, size_t n) {
  if (n < 4) return false;
  const uint8_t* q = p + 1;
  const uint8_t* last = p + n - 3;  // the last place the dashes can start
  while (q <= last) {
    const void* hit = std::memchr(q, '-', static_cast<size_t>(last - q) + 1);
    if (hit == nullptr) return false;
    q = static_cast<const uint8_t*>(hit);
    if (q[-1] == 227 && q[1] == '-' && q[2] == '-') return true;
    ++q;
  }
  return false;
}

// The 25-byte name field at `offset` of a header.
std::string_view NameField(const MessageHeader& h, size_t offset) {
  return std::string_view(reinterpret_cast<const char*>(h.bytes.data()) + offset, 25);
}

bool IsSysop(std::string_view field) {
  std::string_view name = common::TrimRight(field);
  return name.size() == 5 && common::DosUpper(name) == "SYSOP";
}

// Private statuses that rule "C" turns into a plain public blank; every
// other private status becomes "-".
uint8_t PublicStatus(uint8_t status) {
  constexpr std::string_view kToBlank = "*~%!$";
  return kToBlank.find(static_cast<char>(status)) != std::string_view::npos ? ' ' : '-';
}

enum class WalkEnd { kDone, kDamaged, kReadFailed, kWriteFailed };

class Converter {
 public:
  Converter(RunContext& run, platform::File& messages, platform::File& rep, int64_t repEnd,
            const NetStatusTable& net)
      : run_(run),
        messages_(messages),
        rep_(rep),
        repEnd_(repEnd),
        net_(net),
        inbound_(run.Direction == 'I'),
        firstPosition_(65536, 0) {
    const auto& entries = run.ConferenceMap.entries;
    // Backward, so the first entry in file order wins.
    for (size_t i = run.ConferenceMap.ConferenceCount(); i >= 1; --i) {
      int16_t searched = inbound_ ? entries[i].HostConference : entries[i].NodeConference;
      firstPosition_[static_cast<uint16_t>(searched)] = static_cast<uint32_t>(i);
    }
    size_t longest = run.DefaultTagline.size();
    for (const common::ConferenceEntry& e : entries) {
      longest = std::max({longest, e.NodeConfTagline.size(), e.HostConfTagline.size()});
    }
    window_.resize(3 + kChunkBytes + 2 * kBlockSize + run.Version.size() + longest);
  }

  /// Screen column (from 1) where the conference number goes.
  void SetNumberColumn(int column) { numberColumn_ = column; }

  WalkEnd Walk(int64_t messageDataEnd);
  bool AnyMessage() const { return haveConference_; }
  int64_t Total() const { return total_; }
  void LogConference();
  /// Text naming the message that stopped the walk.
  const std::string& Problem() const { return problem_; }

 private:
  void ChangeConference(int16_t k);
  void WriteMessage(const MessageHeader& in, MessageHeader& out, int64_t textBlocks,
                    int64_t textOffset);
  bool Write(int64_t offset, const void* data, size_t n) {
    if (!rep_.WriteAt(offset, data, n)) writeFailed_ = true;
    return !writeFailed_;
  }

  RunContext& run_;
  platform::File& messages_;
  platform::File& rep_;
  int64_t repEnd_;
  const NetStatusTable& net_;
  bool inbound_;
  std::vector<uint32_t> firstPosition_;  // by searched number; 0 when none
  int numberColumn_ = 1;
  int numberRow_ = 0;
  size_t numberWidth_ = 0;

  bool haveConference_ = false;
  int16_t current_ = 0;
  size_t mapPosition_ = 0;
  int64_t target_ = -1;
  std::string privateRule_;
  std::string tagline_;
  int64_t conferenceCount_ = 0;
  int64_t total_ = 0;

  bool writeFailed_ = false;
  bool readFailed_ = false;
  std::string problem_;
  // Three bytes of the chunk before, the chunk, and room for the closing
  // lines behind it, so the last chunk is closed where it lies.
  std::vector<uint8_t> window_;
};

void Converter::LogConference() {
  AppendLogLine(run_, "       QWK Conf " + R(current_) + " --> REP Conf " + R(target_) +
                          "   Messages: " + DosNumber(conferenceCount_) + " ");
}

void Converter::ChangeConference(int16_t k) {
  common::Console& con = run_.console;
  std::string number = DosNumber(k);
  con.MoveCursor(con.Row(), numberColumn_);
  if (con.Row() == numberRow_ && numberWidth_ > number.size()) {
    // Blank the digits of a longer number shown before, then stand where the
    // number ends.
    con.ConsolePrint(number + std::string(numberWidth_ - number.size(), ' '), false);
    con.MoveCursor(con.Row(), numberColumn_ + static_cast<int>(number.size()));
  } else {
    con.ConsolePrint(number, false);
  }
  numberRow_ = con.Row();
  numberWidth_ = number.size();

  if (haveConference_) LogConference();
  haveConference_ = true;
  conferenceCount_ = 0;
  current_ = k;
  target_ = -1;
  size_t n = run_.ConferenceMap.ConferenceCount();
  uint32_t found = firstPosition_[static_cast<uint16_t>(k)];
  if (found == 0) {
    mapPosition_ = n + 1;
    return;
  }
  const common::ConferenceEntry& e = run_.ConferenceMap.entries[found];
  mapPosition_ = found;
  target_ = inbound_ ? e.NodeConference : e.HostConference;
  privateRule_ = e.PrivateRule;
  const std::string& own = inbound_ ? e.HostConfTagline : e.NodeConfTagline;
  tagline_ = own.empty() ? run_.DefaultTagline : own;
}

WalkEnd Converter::Walk(int64_t messageDataEnd) {
  // A count may reach the end of the data or of the file's last block, no
  // further: beyond both lie bytes no message owns.
  int64_t length = messages_.Size();
  int64_t fileEnd = (length + kBlockSize - 1) / kBlockSize * kBlockSize;
  int64_t limit = std::max(messageDataEnd, fileEnd);
  int64_t at = kBlockSize;  // block 2
  while (at + 1 < messageDataEnd) {
    MessageHeader in;
    in.bytes.fill(' ');
    if (messages_.ReadAt(at, in.bytes.data(), kBlockSize) < 0) return WalkEnd::kReadFailed;
    int64_t count = in.BlockCount();
    int64_t block = at / kBlockSize + 1;
    if (count < 1 || at + count * kBlockSize > limit) {
      problem_ = "ERROR -- Damaged message " + DosNumber(in.NumberField()) + " at block " +
                 DosNumber(block) + ": block count " + DosNumber(count) + ".";
      return WalkEnd::kDamaged;
    }
    int64_t next = at + count * kBlockSize;
    MessageHeader out = in;
    int16_t k = in.Conference();
    if (!haveConference_ || k != current_) ChangeConference(k);

    bool pass = true;
    if (inbound_ && !net_.IsSet(static_cast<int64_t>(mapPosition_))) {
      ReportLine(run_, "Conf " + DosNumber(k) + " does not have net status from host");
      pass = false;
    } else if (target_ == -1) {
      pass = false;
    } else if (common::IsPrivateStatus(in.Status())) {
      if (privateRule_ == "N") {
        pass = false;
      } else if (privateRule_ == "C") {
        out.SetStatus(PublicStatus(in.Status()));
      }
    }
    if (pass) {
      WriteMessage(in, out, count - 1, at + kBlockSize);
      if (readFailed_) return WalkEnd::kReadFailed;
      if (writeFailed_) return WalkEnd::kWriteFailed;
      ++conferenceCount_;
      ++total_;
    }
    at = next;
  }
  return WalkEnd::kDone;
}

void Converter::WriteMessage(const MessageHeader& in, MessageHeader& out, int64_t textBlocks,
                             int64_t textOffset) {
  out.SetNumberField(target_);
  out.SetConference(static_cast<int16_t>(target_));
  const std::string& sysop = run_.SysopName;
  if (IsSysop(NameField(out, 46))) out.SetFrom(sysop);
  if (IsSysop(NameField(out, 21))) out.SetTo(sysop);
  if (run_.SwitchG) {
    for (bool from : {true, false}) {
      std::string name = from ? out.From() : out.To();
      if (inbound_ && name[0] != '@') {
        name = "@" + name;
      } else if (!inbound_ && name[0] == '@') {
        name = name.substr(1);
      } else {
        continue;
      }
      from ? out.SetFrom(name) : out.SetTo(name);
    }
  }

  int64_t start = repEnd_;
  if (!Write(start, out.bytes.data(), kBlockSize)) return;
  repEnd_ += kBlockSize;

  // The text goes through in chunks; the last one is held back for the
  // closing lines. Three bytes of the chunk before stay in front, so a tear
  // mark split across chunks is still found.
  std::memset(window_.data(), ' ', 3);
  bool tear = false;
  int64_t done = 0;
  size_t length = 0;  // of the last chunk
  while (true) {
    int64_t blocks = std::min(kChunkBlocks, textBlocks - done);
    size_t n = static_cast<size_t>(blocks * kBlockSize);
    uint8_t* chunk = window_.data() + 3;
    if (n > 0) {
      int64_t got = messages_.ReadAt(textOffset + done * kBlockSize, chunk, n);
      if (got < 0) {
        readFailed_ = true;
        return;
      }
      // Past the end of the file the text reads as blanks.
      std::memset(chunk + got, ' ', n - static_cast<size_t>(got));
    }
    if (!tear) tear = HasTearMark(window_.data(), 3 + n);
    done += blocks;
    if (done >= textBlocks) {
      length = n;
      break;
    }
    if (!Write(repEnd_, chunk, n)) return;
    repEnd_ += static_cast<int64_t>(n);
    std::memcpy(window_.data(), window_.data() + n, 3);
  }

  uint8_t* last = window_.data() + 3;
  bool rewrite = false;
  if (!run_.SwitchNT) {
    auto put = [&](std::string_view bytes) {
      std::memcpy(last + length, bytes.data(), bytes.size());
      length += bytes.size();
    };
    while (length > 0 && (last[length - 1] == ' ' || last[length - 1] == '\0')) --length;
    if (length == 0 || last[length - 1] != 227) put(std::string_view(&kLineEnd, 1));
    if (in.TagMark() != '*') {
      put(tear ? kMark : std::string_view("--- "));
      put("VELK ");
      put(run_.Version);
      if (!tagline_.empty()) {
        if (!tear) put(std::string_view(&kLineEnd, 1));
        put(kMark);
        put(tagline_);
        out.SetTagMark('*');
        rewrite = true;
      }
    }
    if (last[length - 1] != 227) put(std::string_view(&kLineEnd, 1));
    size_t rest = length % kBlockSize;
    if (rest != 0) {
      std::memset(last + length, ' ', kBlockSize - rest);
      length += kBlockSize - rest;
    }
  }
  if (length > 0) {
    if (!Write(repEnd_, last, length)) return;
    repEnd_ += static_cast<int64_t>(length);
  }

  int64_t written = (repEnd_ - start) / kBlockSize;
  if (common::ReadNumericField(&out.bytes[116], 6) != written) {
    out.SetBlockCount(written);
    rewrite = true;
  }
  if (rewrite) (void)Write(start, out.bytes.data(), kBlockSize);
}

// Ends a run that cannot go on: the work directories go, a REP packet that
// existed is left as it was.
int Abandon(RunContext& run, std::initializer_list<std::string> lines) {
  for (const std::string& line : lines) ReportLine(run, line);
  RemoveWorkDirectories(run);
  return ExitWithErrorlevel(run, 1);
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
      disk.OpenWorkFile(messagesPath, platform::OpenMode::kRead);
  if (!messages) return Abandon(run, {"ERROR -- MESSAGES.DAT cannot be read."});
  int64_t end = common::FindMessageDataEnd(*messages);

  NetStatusTable net;
  if (run.Direction == 'I' && !LoadNetStatus(run, *messages, end, &net)) {
    return ExitWithErrorlevel(run, 2);
  }

  // Before anything is appended: a packet already in the REP packet as it
  // stands is done.
  std::optional<std::string> fingerprint = FingerprintFile(*messages);
  if (!fingerprint) {
    messages.reset();
    return Abandon(run, {"ERROR -- MESSAGES.DAT cannot be read."});
  }
  SeenRecord seen = LoadSeenRecord(disk);
  const std::string& repNative = run.repPacketNative;
  const std::optional<platform::FileIdentity> repBefore = disk.Identity(run.RepPacketFile);
  if (AlreadyHolds(seen, repNative, repBefore, *fingerprint)) {
    messages.reset();
    ReportLine(run, "This packet is already in " + run.RepPacketPath + run.RepPacketName +
                        ".REP: nothing appended.");
    RemoveWorkDirectories(run);
    return 0;
  }

  bool earlier = disk.FileExists(run.RepPacketFile);
  if (earlier) {
    platform::RunResult unpacked;
    if (disk.ChangeDir(kRepWorkDir)) {
      unpacked =
          RunArchiver(run, run.Settings.UnpackCommand, run.RepPacketFile, run.repPacketNative);
      (void)disk.ChangeDir("..");  // the parent of a directory just entered
    }
    // Without its message file the earlier packet's messages would be
    // packed over and lost.
    if (!disk.WorkFileExists(repPath)) {
      messages.reset();
      ReportUnpackStatus(run, unpacked, run.Settings.UnpackCommand, run.RepPacketFile);
      return Abandon(run, {"ERROR -- " + run.RepPacketFile + " could not be unpacked.",
                           "   Execution terminated."});
    }
  }

  std::unique_ptr<platform::File> rep = disk.OpenWorkFile(repPath, platform::OpenMode::kReadWrite);
  if (!rep) {
    messages.reset();
    return Abandon(run, {"ERROR -- " + repPath + " cannot be written."});
  }
  int64_t repEnd = rep->Size();
  bool repOk = true;
  if (repEnd == 0) {
    std::string first = common::FitField(run.RepPacketName, kBlockSize);
    repOk = rep->WriteAt(0, first.data(), first.size());
    repEnd = kBlockSize;
  } else {
    ReportLine(run, "Pre-existing " + run.RepPacketPath + run.RepPacketName + ".REP file found.");
    // Blocks must stay whole, or every message behind would be misread.
    int64_t rest = repEnd % kBlockSize;
    if (rest != 0) {
      std::string pad(static_cast<size_t>(kBlockSize - rest), ' ');
      repOk = rep->WriteAt(repEnd, pad.data(), pad.size());
      repEnd += kBlockSize - rest;
    }
  }

  con.ConsolePrint("", true);
  con.ConsolePrint("Creating " + run.RepPacketName + ".MSG -- Processing conference ", false);
  Converter converter(run, *messages, *rep, repEnd, net);
  converter.SetNumberColumn(con.Column());
  WalkEnd walked = repOk ? converter.Walk(end) : WalkEnd::kWriteFailed;

  (void)messages->Close();  // read only: nothing to lose
  messages.reset();
  bool closed = rep->Close();
  rep.reset();
  if (walked != WalkEnd::kDone || !closed) {
    con.ConsolePrint("", true);
    switch (walked) {
      case WalkEnd::kDamaged:
        return Abandon(run, {converter.Problem(), "   Execution terminated."});
      case WalkEnd::kReadFailed:
        return Abandon(run, {"ERROR -- MESSAGES.DAT cannot be read.", "   Execution terminated."});
      default:
        return Abandon(run,
                       {"ERROR -- " + repPath + " cannot be written.", "   Execution terminated."});
    }
  }

  if (converter.AnyMessage()) {
    converter.LogConference();
    con.ConsolePrint("", true);
    ReportLine(run, "Total messages: " + DosNumber(converter.Total()));
  }
  // The batch file deletes the packet after errorlevel 0: a failed pack must
  // not give it, or the converted messages are lost with the work directory.
  if (!PackRep(run)) return ExitWithErrorlevel(run, 1);
  std::optional<platform::FileIdentity> repAfter = disk.Identity(run.RepPacketFile);
  // Without the record the next run of this packet would append it again,
  // but this run's work is done: a warning, not a failure.
  if (!repAfter || !RecordPack(&seen, repNative, repBefore, *repAfter, *fingerprint) ||
      !SaveSeenRecord(disk, seen)) {
    std::fprintf(stderr, "velk: %s: cannot be written\n", std::string(kSeenRecordName).c_str());
  }
  return 0;
}

}  // namespace velk::converter
