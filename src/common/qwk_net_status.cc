// Reading the host's net status, for the converter and for velkcfg.
#include "common/qwk_net_status.h"

#include <algorithm>
#include <array>
#include <memory>

#include "common/qwk_messages.h"

namespace velk::common {
namespace {

// Gathers numbered net flags from a flags file or, when there is none, from the blocks behind the
// message data. LoadNetStatus sizes its table with Reset before SetFlags fills it, because flags
// outside the stored range are dropped. ScanHostNetStatus hands back raw bytes and looks for the
// message data's end itself, where LoadNetStatus is given it. A flags file that exists decides the
// source even when it cannot be opened: neither function then turns to the message file.
constexpr size_t kNetFlagsPiece = 2048;

}  // namespace

void NetStatusTable::Reset(int64_t length, int64_t kept) {
  // The full length is remembered although fewer flags may be stored: Reset(300, 100) keeps length
  // 300 and flags 1 to 100. Slot 0 is the extra one, since numbers start at 1.
  length_ = std::max<int64_t>(length, 0);
  int64_t stored = std::clamp<int64_t>(kept, 0, length_);
  flags_.assign(static_cast<size_t>(stored) + 1, false);
}

void NetStatusTable::SetFlag(int64_t k, uint8_t byte) {
  if (k < 1 || k >= static_cast<int64_t>(flags_.size())) return;
  flags_[static_cast<size_t>(k)] = byte != 0;
}

void NetStatusTable::SetFlags(std::string_view bytes) {
  // The size is made signed before 1 is taken off, so a table without slots gives -1 and the loop
  // does not run.
  int64_t n = std::min<int64_t>(static_cast<int64_t>(bytes.size()),
                                static_cast<int64_t>(flags_.size()) - 1);
  for (int64_t k = 1; k <= n; ++k)
    SetFlag(k, static_cast<uint8_t>(bytes[static_cast<size_t>(k - 1)]));
}

bool NetStatusTable::IsSet(int64_t k) const {
  // Numbers beyond the stored flags read as unset, even those within the remembered length.
  return k >= 1 && k < static_cast<int64_t>(flags_.size()) && flags_[static_cast<size_t>(k)];
}

std::string ReadNetFlagsBytes(platform::File& netflags, int64_t wanted) {
  // A negative size or a negative wanted count becomes 0 and gives an empty string.
  int64_t n = std::clamp<int64_t>(netflags.Size(), 0, std::max<int64_t>(wanted, 0));
  std::string bytes(static_cast<size_t>(n), '\0');
  for (int64_t done = 0; done < n;) {
    size_t piece = static_cast<size_t>(std::min<int64_t>(kNetFlagsPiece, n - done));
    // A failed or short read leaves zero bytes: those flags stay unset.
    if (netflags.ReadAt(done, bytes.data() + done, piece) < 0) {
      std::fill_n(bytes.data() + done, piece, '\0');
    }
    // The position moves on by the whole piece even after a failed read, so later bytes keep their
    // offsets and the loop ends.
    done += static_cast<int64_t>(piece);
  }
  return bytes;
}

std::string ReadTrailerNetStatus(platform::File& messages, int64_t messageDataEnd) {
  int64_t length = messages.Size();
  std::string first(kQwkBlockSize, '\0');
  // DOS position E + 1 is file offset E.
  if (messageDataEnd >= 0 && messageDataEnd < length) {
    int64_t got = messages.ReadAt(messageDataEnd, first.data(), first.size());
    if (got < 0) first.assign(kQwkBlockSize, '\0');
  }
  // With the data end at 1000, a file of 1128 bytes gives one block; from 1129 on there is a
  // second, zero-filled where the file stops short.
  if (length <= messageDataEnd + kQwkBlockSize) return first;
  std::string second(kQwkBlockSize, '\0');
  int64_t got = messages.ReadAt(messageDataEnd + kQwkBlockSize, second.data(), second.size());
  if (got < 0) second.assign(kQwkBlockSize, '\0');
  // The later block goes in front, so SetFlags takes flags 1 to 128 from it and 129 to 256 from
  // the block right behind the messages.
  return second + first;
}

NetStatusLoad LoadNetStatus(platform::Disk& disk, std::string_view netflagsPath,
                            platform::File& messages, int64_t messageDataEnd, int64_t kept) {
  NetStatusLoad load;
  // A link there counts as no file.
  if (disk.FileExists(netflagsPath, platform::Links::kRefuse)) {
    std::unique_ptr<platform::File> file =
        disk.Open(netflagsPath, platform::OpenMode::kRead, platform::Links::kRefuse);
    // A file that does not open counts as length 0 and is reported like an empty one.
    int64_t length = file ? file->Size() : 0;
    load.table.Reset(length, kept);
    if (length == 0) {
      load.source = NetStatusSource::kEmptyNetFlags;
      return load;
    }
    load.table.SetFlags(ReadNetFlagsBytes(*file, kept));
    (void)file->Close();  // read only: nothing to lose
    load.source = NetStatusSource::kNetFlags;
    return load;
  }
  if (messages.Size() == messageDataEnd) return load;
  std::string bytes = ReadTrailerNetStatus(messages, messageDataEnd);
  load.table.Reset(static_cast<int64_t>(bytes.size()), kept);
  load.table.SetFlags(bytes);
  load.source = NetStatusSource::kTrailer;
  return load;
}

std::string ScanHostNetStatus(platform::Disk& disk, std::string_view netflagsPath,
                              std::string_view messagesPath) {
  constexpr int64_t kHostNumbers = 32768;
  std::string bytes;
  if (disk.FileExists(netflagsPath, platform::Links::kRefuse)) {
    std::unique_ptr<platform::File> f =
        disk.Open(netflagsPath, platform::OpenMode::kRead, platform::Links::kRefuse);
    if (!f) return bytes;
    bytes = ReadNetFlagsBytes(*f, kHostNumbers);
    (void)f->Close();  // read only
    return bytes;
  }
  if (disk.FileExists(messagesPath, platform::Links::kRefuse)) {
    std::unique_ptr<platform::File> f =
        disk.Open(messagesPath, platform::OpenMode::kRead, platform::Links::kRefuse);
    if (!f) return bytes;
    int64_t end = FindMessageDataEnd(*f);
    // The end found may lie beyond the file's end; the result then stays empty.
    if (f->Size() > end) bytes = std::string(1, '\0') + ReadTrailerNetStatus(*f, end);
    (void)f->Close();  // read only
  }
  return bytes;
}

}  // namespace velk::common
