// The append's check reads both archives through platform::File, in pieces
// of bounded size whatever the members' sizes.
//
// Why inflating the new part alone is sound: pkzip deflates each piece of a
// member with no dictionary (deflate_member.cc), so no piece refers back
// into an earlier one, and each piece ends byte-aligned in a block that is
// not final. The appended stream starts where the earlier one's closing
// block was, on a byte and a block boundary, and a fresh inflater with no
// window reads it. Were a new piece to refer back past its start, the
// inflate here would fail ("too far back") and the pack be refused: the
// check can refuse a good archive, never pass a wrong one.
#include "archiver/append_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "archiver/deflate_walk.h"
#include "archiver/member_names.h"
#include "archiver/zip_format.h"
#include "platform/dos_path.h"

namespace velk::archiver {
namespace {

constexpr size_t kChunk = 1 << 20;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflate = 8;
constexpr uint16_t kSizesAfterData = 8;

struct Entry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t data = 0;  // behind its local header
  // Its local header has the method, CRC and sizes of its directory entry. A member
  // nothing goes onto is copied as it was, whatever its headers say.
  bool localAgrees = false;
};

bool ReadExactly(platform::File& f, uint64_t at, void* to, size_t n) {
  return f.ReadAt(static_cast<int64_t>(at), to, n) == static_cast<int64_t>(n);
}

// The members as the central directory and local headers list them; a
// reason when they do not agree or do not fit the archive.
std::string ReadEntries(platform::File& f, std::vector<Entry>* out) {
  const int64_t fileSize = f.Size();
  if (fileSize < static_cast<int64_t>(kEndRecordBytes)) return "not a ZIP archive";
  const uint64_t size = static_cast<uint64_t>(fileSize);
  const uint64_t reach = kEndRecordBytes + kLongestComment;
  const uint64_t tailAt = size > reach ? size - reach : 0;
  std::vector<unsigned char> tail(static_cast<size_t>(size - tailAt));
  if (!ReadExactly(f, tailAt, tail.data(), tail.size())) return "cannot be read";
  const std::optional<size_t> endAt = FindEndRecord(tail.data(), tail.size());
  if (!endAt) return "not a ZIP archive (no end record)";
  const size_t end = *endAt;
  const unsigned char* e = &tail[end];
  const uint64_t entries = Get16(e + 10);
  const uint64_t directoryBytes = Get32(e + 12);
  const uint64_t directoryAt = Get32(e + 16);
  if (Get16(e + 8) != entries || directoryAt + directoryBytes != tailAt + end) {
    return "no plain central directory";
  }
  std::vector<unsigned char> directory(static_cast<size_t>(directoryBytes));
  if (!ReadExactly(f, directoryAt, directory.data(), directory.size())) return "cannot be read";
  size_t at = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (at + kDirectoryEntryBytes > directory.size() || Get32(&directory[at]) != kDirectoryEntry) {
      return "a damaged central directory";
    }
    const unsigned char* d = &directory[at];
    const size_t nameBytes = Get16(d + 28);
    const size_t entryBytes = kDirectoryEntryBytes + nameBytes + Get16(d + 30) + Get16(d + 32);
    if (at + entryBytes > directory.size()) return "a damaged central directory";
    Entry m;
    m.name.assign(reinterpret_cast<const char*>(d + kDirectoryEntryBytes), nameBytes);
    m.flags = static_cast<uint16_t>(Get16(d + 8));
    m.method = static_cast<uint16_t>(Get16(d + 10));
    m.crc = Get32(d + 16);
    m.compressed = Get32(d + 20);
    m.size = Get32(d + 24);
    const uint64_t local = Get32(d + 42);
    at += entryBytes;
    const std::string shown = OneLine(m.name);
    std::vector<unsigned char> header(kLocalHeaderBytes + nameBytes);
    if (local + header.size() > directoryAt ||
        !ReadExactly(f, local, header.data(), header.size()) ||
        Get32(header.data()) != kLocalHeader || Get16(&header[26]) != nameBytes ||
        std::memcmp(&header[kLocalHeaderBytes], m.name.data(), nameBytes) != 0) {
      return shown + ": its local header does not match its directory entry";
    }
    m.localAgrees = (m.flags & kSizesAfterData) == 0 && Get16(&header[8]) == m.method &&
                    Get32(&header[14]) == m.crc && Get32(&header[18]) == m.compressed &&
                    Get32(&header[22]) == m.size;
    m.data = local + kLocalHeaderBytes + nameBytes + Get16(&header[28]);
    if (m.data + m.compressed > directoryAt) return shown + ": its data runs past its place";
    out->push_back(std::move(m));
  }
  return "";
}

// Whether `n` bytes of `a` from `aAt` are those of `b` from `bAt`.
bool SameBytes(platform::File& a, uint64_t aAt, platform::File& b, uint64_t bAt, uint64_t n) {
  std::vector<unsigned char> x(static_cast<size_t>(std::min<uint64_t>(n, kChunk)));
  std::vector<unsigned char> y(x.size());
  for (uint64_t done = 0; done < n;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, x.size()));
    if (!ReadExactly(a, aAt + done, x.data(), take) ||
        !ReadExactly(b, bAt + done, y.data(), take) || std::memcmp(x.data(), y.data(), take) != 0) {
      return false;
    }
    done += take;
  }
  return true;
}

// Reads the appended bytes in order, for comparison with what the archive
// gives back.
class Expected {
 public:
  explicit Expected(platform::File& f) : file_(f), size_(static_cast<uint64_t>(f.Size())) {}
  uint64_t Size() const { return size_; }
  // Whether the next `n` bytes are `data`; their CRC joins the running one.
  bool Next(const unsigned char* data, size_t n) {
    buffer_.resize(std::max(buffer_.size(), n));
    if (at_ + n > size_ || !ReadExactly(file_, at_, buffer_.data(), n) ||
        std::memcmp(buffer_.data(), data, n) != 0) {
      return false;
    }
    crc_ = static_cast<uint32_t>(crc32(crc_, data, static_cast<uInt>(n)));
    at_ += n;
    return true;
  }
  bool AllRead() const { return at_ == size_; }
  uint32_t Crc() const { return crc_; }

 private:
  platform::File& file_;
  uint64_t size_;
  uint64_t at_ = 0;
  uint32_t crc_ = 0;
  std::vector<unsigned char> buffer_;
};

// Whether `n` bytes of `archive` from `at` hold the rest of `expected` as
// they are.
bool HoldsStored(platform::File& archive, uint64_t at, uint64_t n, Expected* expected) {
  std::vector<unsigned char> in(static_cast<size_t>(std::min<uint64_t>(n, kChunk)));
  for (uint64_t done = 0; done < n;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n - done, in.size()));
    if (!ReadExactly(archive, at + done, in.data(), take) || !expected->Next(in.data(), take)) {
      return false;
    }
    done += take;
  }
  return expected->AllRead();
}

// Whether `n` bytes of `archive` from `at` are one whole raw deflate stream,
// ending where they end, that inflates to exactly the rest of `expected`.
bool HoldsDeflated(platform::File& archive, uint64_t at, uint64_t n, Expected* expected) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::vector<unsigned char> in(static_cast<size_t>(std::clamp<uint64_t>(n, 1, kChunk)));
  std::vector<unsigned char> out(kChunk);
  uint64_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < n) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n - fed, in.size()));
      if (!ReadExactly(archive, at + fed, in.data(), take)) return false;
      fed += take;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(take);
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t produced = out.size() - z.avail_out;
    if (produced > 0 && !expected->Next(out.data(), produced)) return false;
    if (r == Z_STREAM_END) return fed == n && z.avail_in == 0 && expected->AllRead();
    // No progress with input still to come is a refill; without, a cut stream.
    if (r == Z_OK || (r == Z_BUF_ERROR && z.avail_in == 0 && fed < n)) continue;
    return false;
  }
}

uint32_t JoinCrc(uint32_t before, uint32_t after, uint64_t afterLength) {
  return static_cast<uint32_t>(crc32_combine(before, after, static_cast<z_off_t>(afterLength)));
}

}  // namespace

std::string AppendedArchiveFault(platform::File& before, platform::File& after,
                                 const std::vector<AppendedBytes>& appended,
                                 std::vector<ArchiveMember>* members) {
  members->clear();
  std::vector<Entry> old;
  std::vector<Entry> now;
  if (std::string why = ReadEntries(before, &old); !why.empty()) return "earlier: " + why;
  if (std::string why = ReadEntries(after, &now); !why.empty()) return why;
  for (const Entry& m : now) members->push_back({m.name, m.size});
  std::unordered_map<std::string, size_t> nowByName;
  for (size_t i = 0; i < now.size(); ++i) {
    if (!nowByName.emplace(platform::DosUpperCase(now[i].name), i).second) {
      return OneLine(now[i].name) + ": listed twice";
    }
  }
  std::unordered_map<std::string, const AppendedBytes*> byName;
  for (const AppendedBytes& a : appended) byName.emplace(platform::DosUpperCase(a.member), &a);
  size_t added = appended.size();
  for (const Entry& o : old) {
    const std::string key = platform::DosUpperCase(o.name);
    const std::string shown = OneLine(o.name);
    auto found = nowByName.find(key);
    if (found == nowByName.end() || now[found->second].name != o.name) return shown + ": lost";
    const Entry& n = now[found->second];
    if (n.method != o.method) return shown + ": its method changed";
    auto a = byName.find(key);
    if (a == byName.end()) {
      if (n.crc != o.crc || n.size != o.size || n.compressed != o.compressed ||
          !SameBytes(before, o.data, after, n.data, o.compressed)) {
        return shown + ": changed, though nothing was appended to it";
      }
      continue;
    }
    --added;
    // Unzippers that read the local headers must find what the directory says.
    if (!n.localAgrees) return shown + ": its local header is not its directory entry";
    Expected expected(*a->second->bytes);
    if (n.size != o.size + expected.Size()) {
      return shown + ": of " + std::to_string(n.size) + " bytes, not " +
             std::to_string(o.size + expected.Size());
    }
    // Only what was written after the earlier data is read through; the
    // earlier data must be there byte for byte.
    uint64_t kept = o.compressed;
    if (o.method == kDeflate) {
      unsigned char last[sizeof kClosingBlock];
      if (o.compressed < sizeof last ||
          !ReadExactly(before, o.data + o.compressed - sizeof last, last, sizeof last) ||
          last[0] != kClosingBlock[0] || (last[1] & 0x03) != 0) {
        return shown + ": its earlier data does not end in an empty final block";
      }
      // The empty final block's ten bits from a byte on; what pads its
      // second byte out is anyone's.
      kept -= sizeof kClosingBlock;
    } else if (o.method != kStored) {
      return shown + ": compressed by method " + std::to_string(o.method);
    }
    if (n.compressed < kept || !SameBytes(before, o.data, after, n.data, kept)) {
      return shown + ": its earlier data changed";
    }
    const bool holds = o.method == kStored
                           ? HoldsStored(after, n.data + kept, n.compressed - kept, &expected)
                           : HoldsDeflated(after, n.data + kept, n.compressed - kept, &expected);
    if (!holds) return shown + ": does not end in the appended bytes";
    // The next append drops the closing block again.
    unsigned char last[sizeof kClosingBlock];
    if (o.method == kDeflate &&
        (!ReadExactly(after, n.data + n.compressed - sizeof last, last, sizeof last) ||
         std::memcmp(last, kClosingBlock, sizeof last) != 0)) {
      return shown + ": does not end in an empty final block";
    }
    if (n.crc != JoinCrc(o.crc, expected.Crc(), expected.Size())) return shown + ": a wrong CRC";
  }
  if (now.size() != old.size() + added) return "lists members that were neither there nor added";
  for (const Entry& n : now) {
    auto a = byName.find(platform::DosUpperCase(n.name));
    if (a == byName.end()) continue;
    bool earlier = false;
    for (const Entry& o : old) earlier = earlier || platform::DosNameEquals(o.name, n.name);
    if (earlier) continue;
    // A new member: all of it is the file's bytes.
    const std::string shown = OneLine(n.name);
    if (!n.localAgrees) return shown + ": its local header is not its directory entry";
    Expected expected(*a->second->bytes);
    if (n.size != expected.Size()) return shown + ": not of its file's size";
    const bool holds = n.method == kStored ? HoldsStored(after, n.data, n.compressed, &expected)
                       : n.method == kDeflate
                           ? HoldsDeflated(after, n.data, n.compressed, &expected)
                           : false;
    if (!holds) return shown + ": does not hold its file's bytes";
    if (n.crc != expected.Crc()) return shown + ": a wrong CRC";
  }
  return "";
}

}  // namespace velk::archiver
