// The host's net status: one byte per conference, from NETFLAGS.DAT or, in a
// packet without that file, from the bytes behind the message data of
// MESSAGES.DAT (the trailer: 128 bytes, or 256 when the file goes on further).
//
// Three readers index those bytes three ways, and each is kept as it is:
//  - the converter looks up flag k for its k-th conference line (k from 1;
//    a conference without a line asks for k = line count + 1), and flag k
//    is byte k - 1 of either source;
//  - velkcfg's inspection gives host table position k (from 0, in
//    CONTROL.DAT order) NETFLAGS.DAT byte k, but trailer byte i - 1 to
//    position i, one place further on;
//  - velkcfg's pair check, which decides whether the mirrored configuration
//    is offered, takes the byte at the paired conference's number, not at
//    its position (where the bytes end before it: the last byte for a
//    NETFLAGS.DAT sized by the highest number, else the table position
//    equal to the number).
// Why each stays: the converter's flags follow the configuration's lines,
// the only order it knows; the inspection's shift for the trailer is what
// the configuration files in use were made from, so its screens must show
// the same; and hubs that number conferences by group give one byte per
// number, which only the lookup by number reads right. Reading the same
// bytes one way everywhere would change which conferences cross.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace velk::common {

/// Flags 0 to m; flag k (from 1) is set when byte k of the net-status bytes
/// is not 0. Flag 0 and any index past the end are never set.
class NetStatusTable {
 public:
  /// Sizes the table to `length` flags besides flag 0, keeping at most
  /// `kept` of them: flags that no query can reach are not stored.
  void Reset(int64_t length, int64_t kept);
  /// Sets flag k (from 1) when `byte` is not 0; k past the kept flags is dropped.
  void SetFlag(int64_t k, uint8_t byte);
  /// Sets the flags 1, 2, ... from the bytes of a string.
  void SetFlags(std::string_view bytes);
  /// True when flag k is set.
  bool IsSet(int64_t k) const;
  /// m: the number of net-status bytes the table was built from.
  int64_t Length() const { return length_; }

 private:
  std::vector<bool> flags_;  // index 0 is flag 0
  int64_t length_ = 0;
};

/// The first `wanted` bytes of a NETFLAGS.DAT (fewer when the file is
/// shorter); bytes that cannot be read are 0.
std::string ReadNetFlagsBytes(platform::File& netflags, int64_t wanted);

/// The net-status string behind E: 128 bytes, or 256 (the block further from
/// the messages first) when the file extends more than 128 bytes past E.
std::string ReadTrailerNetStatus(platform::File& messages, int64_t messageDataEnd);

/// Where the converter's net status came from.
enum class NetStatusSource {
  kNone,           ///< no NETFLAGS.DAT and nothing behind the messages
  kEmptyNetFlags,  ///< a NETFLAGS.DAT of no bytes (or one that cannot be opened): no flag
  kNetFlags,
  kTrailer,
};

struct NetStatusLoad {
  NetStatusSource source = NetStatusSource::kNone;
  NetStatusTable table;
};

/// The converter's net status: NETFLAGS.DAT at `netflagsPath` when there is
/// one, else the trailer of `messages`, whose message data end (the DOS
/// position E) is given. Only flags up to `kept` are stored.
NetStatusLoad LoadNetStatus(platform::Disk& disk, std::string_view netflagsPath,
                            platform::File& messages, int64_t messageDataEnd, int64_t kept);

/// velkcfg's net status, byte p for host table position p (from 0):
/// NETFLAGS.DAT byte p, from the file at `netflagsPath`, else a zero byte
/// and then the trailer of the MESSAGES.DAT at `messagesPath`; empty when
/// neither holds any. At most 32,768 bytes: the pair check asks by host
/// number, which is below that. Work files only: a link counts as no file.
std::string ScanHostNetStatus(platform::Disk& disk, std::string_view netflagsPath,
                              std::string_view messagesPath);

}  // namespace velk::common
