// Net status of the host packet: NETFLAGS.DAT first, else the trailer of
// MESSAGES.DAT.
#include "converter/net_status.h"

#include <algorithm>
#include <array>

#include "common/qwk_messages.h"

namespace velk::converter {
namespace {

constexpr size_t kNetFlagsPiece = 2048;

}  // namespace

void NetStatusTable::Reset(int64_t length, int64_t kept) {
  length_ = std::max<int64_t>(length, 0);
  int64_t stored = std::clamp<int64_t>(kept, 0, length_);
  flags_.assign(static_cast<size_t>(stored) + 1, false);
}

void NetStatusTable::Take(int64_t k, uint8_t byte) {
  if (k < 1 || k >= static_cast<int64_t>(flags_.size())) return;
  flags_[static_cast<size_t>(k)] = byte != 0;
}

void NetStatusTable::TakeAll(std::string_view bytes) {
  int64_t n = std::min<int64_t>(static_cast<int64_t>(bytes.size()),
                                static_cast<int64_t>(flags_.size()) - 1);
  for (int64_t k = 1; k <= n; ++k) Take(k, static_cast<uint8_t>(bytes[static_cast<size_t>(k - 1)]));
}

bool NetStatusTable::IsSet(int64_t k) const {
  return k >= 1 && k < static_cast<int64_t>(flags_.size()) && flags_[static_cast<size_t>(k)];
}

bool LoadNetStatus(RunContext& run, platform::File& messages, int64_t messageDataEnd,
                   NetStatusTable* table) {
  platform::Disk& disk = run.platform.disk;
  // The highest flag index a message can ask for is that of an unpaired
  // conference; a larger NETFLAGS.DAT needs no more memory than that.
  int64_t kept = static_cast<int64_t>(run.ConferenceMap.ConferenceCount()) + 1;
  std::string netflags = std::string(kQwkWorkDir) + "\\NETFLAGS.DAT";
  // A link there counts as no file.
  if (disk.WorkFileExists(netflags)) {
    std::unique_ptr<platform::File> file = disk.OpenWorkFile(netflags, platform::OpenMode::kRead);
    int64_t length = file ? file->Size() : 0;
    table->Reset(length, kept);
    if (length == 0) return true;
    int64_t wanted = std::min(length, kept);
    std::array<uint8_t, kNetFlagsPiece> piece;
    for (int64_t done = 0; done < wanted;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(kNetFlagsPiece, wanted - done));
      piece.fill(0);
      // A failed or short read leaves zero bytes: those flags stay unset.
      int64_t got = file->ReadAt(done, piece.data(), n);
      (void)got;
      for (size_t i = 0; i < n; ++i) table->Take(done + static_cast<int64_t>(i) + 1, piece[i]);
      done += static_cast<int64_t>(n);
    }
    (void)file->Close();  // read only: nothing to lose
    ReportLine(run, "Packet net status verified");
    return true;
  }
  if (messages.Size() == messageDataEnd) {
    ReportLine(run, "ERROR!");
    ReportLine(run, "   Host packet does not appear to have net status.");
    ReportLine(run, "   Execution terminated.");
    return false;
  }
  std::string bytes = common::ReadTrailerNetStatus(messages, messageDataEnd);
  table->Reset(static_cast<int64_t>(bytes.size()), kept);
  table->TakeAll(bytes);
  ReportLine(run, "Packet net status verified");
  return true;
}

}  // namespace velk::converter
