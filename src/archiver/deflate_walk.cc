#include "archiver/deflate_walk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace velk::archiver {
namespace {

constexpr int kMaxCodeBits = 15;
constexpr int kLitLenSymbols = 288;
constexpr int kDistanceSymbols = 32;
constexpr int kEndOfBlock = 256;

// The stream's bits, least significant first, through a 64-bit buffer.
// Past the end it reads zeros; the walk checks its position against the
// end after each step instead of before each read.
class Bits {
 public:
  Bits(const unsigned char* data, size_t size) : data_(data), size_(size) {}

  // At least 56 bits in the buffer.
  void Refill() {
    if (count_ >= 56) return;
    if (at_ + 8 <= size_) {
      uint64_t word;
      std::memcpy(&word, data_ + at_, 8);  // little-endian machines only, as the build requires
      buffer_ |= word << count_;
      at_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (at_ < size_) buffer_ |= static_cast<uint64_t>(data_[at_]) << count_;
      ++at_;
      count_ += 8;
    }
  }
  // The buffered bits; Refill first.
  uint64_t Peek() const { return buffer_; }
  // Drops `n` buffered bits, at most those there are.
  void Drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }
  uint32_t ReadBits(unsigned n) {
    if (count_ < n) Refill();
    const uint32_t v = static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
    Drop(n);
    return v;
  }
  void AlignToByte() { Drop(count_ & 7); }
  // Skips `n` bytes from a byte boundary.
  void SkipBytes(uint64_t n) {
    const uint64_t to = Position() / 8 + n;
    at_ = to > size_ ? size_ + 1 : static_cast<size_t>(to);  // past the end is an overrun
    buffer_ = 0;
    count_ = 0;
  }
  uint64_t Position() const { return uint64_t{at_} * 8 - count_; }
  bool Overrun() const { return Position() > uint64_t{size_} * 8; }

 private:
  const unsigned char* data_;
  size_t size_;
  size_t at_ = 0;  // the next byte into the buffer
  uint64_t buffer_ = 0;
  unsigned count_ = 0;  // bits in the buffer
};

// A canonical Huffman code as a table indexed by the next stream bits: a
// first table of up to kFirstBits bits, small enough to stay in the
// nearest cache, and for longer codes a table behind each first-table entry
// they share. An entry is the symbol << 8 and the code's length, or a
// link: the second table's start << 8, kLink and its bits; 0 where no
// code leads.
class Code {
 public:
  // False for an oversubscribed code; an incomplete one leaves entries 0.
  bool Build(const uint8_t* lengths, int symbols) {
    std::array<int, kMaxCodeBits + 1> count{};
    for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    int longest = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      left = 2 * left - count[len];
      if (left < 0) return false;
      if (count[len] != 0) longest = len;
    }
    first_ = std::min(longest, kFirstBits);
    const size_t firstEntries = size_t{1} << first_;
    firstMask_ = firstEntries - 1;
    std::memset(table_.data(), 0, firstEntries * sizeof table_[0]);
    std::array<uint32_t, kMaxCodeBits + 2> next{};
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      next[static_cast<size_t>(len) + 1] = (next[static_cast<size_t>(len)] + count[len]) << 1;
    }
    // Each symbol's code, first bit lowest as the stream holds it.
    std::array<uint16_t, kLitLenSymbols> reversed{};
    std::array<uint8_t, size_t{1} << kFirstBits> longestBehind{};
    for (int s = 0; s < symbols; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const uint32_t code = next[static_cast<size_t>(len)]++;
      uint32_t r = 0;
      for (int i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
      reversed[static_cast<size_t>(s)] = static_cast<uint16_t>(r);
      if (len > first_) {
        uint8_t& most = longestBehind[r & firstMask_];
        most = std::max(most, static_cast<uint8_t>(len));
      }
    }
    size_t end = firstEntries;
    for (size_t prefix = 0; prefix < firstEntries && longest > first_; ++prefix) {
      if (longestBehind[prefix] == 0) continue;
      const uint32_t bits = static_cast<uint32_t>(longestBehind[prefix] - first_);
      table_[prefix] = static_cast<uint32_t>(end) << 8 | kLink | bits;
      std::memset(table_.data() + end, 0, (size_t{1} << bits) * sizeof table_[0]);
      end += size_t{1} << bits;
    }
    for (int s = 0; s < symbols; ++s) {
      const int len = lengths[s];
      if (len == 0) continue;
      const uint32_t entry = static_cast<uint32_t>(s) << 8 | static_cast<uint32_t>(len);
      const size_t r = reversed[static_cast<size_t>(s)];
      if (len <= first_) {
        for (size_t at = r; at < firstEntries; at += size_t{1} << len) table_[at] = entry;
        continue;
      }
      const uint32_t link = table_[r & firstMask_];
      const size_t start = link >> 8;
      const size_t size = size_t{1} << (link & 15);
      for (size_t at = r >> first_; at < size; at += size_t{1} << (len - first_)) {
        table_[start + at] = entry;
      }
    }
    return true;
  }

  // The next symbol, or -1 where no code leads; the buffer must hold the
  // longest code.
  int Decode(Bits* bits) const {
    const uint64_t next = bits->Peek();
    uint32_t entry = table_[next & firstMask_];
    if ((entry & kLink) != 0) {
      entry = table_[(entry >> 8) + ((next >> first_) & ((uint32_t{1} << (entry & 15)) - 1))];
    }
    if (entry == 0) return -1;
    bits->Drop(entry & 15);
    return static_cast<int>(entry >> 8);
  }

 private:
  static constexpr int kFirstBits = 10;
  static constexpr uint32_t kLink = 16;
  // The first table, then the second ones: these cover at most the codes'
  // 2^15 places.
  std::array<uint32_t, (size_t{1} << kFirstBits) + (size_t{1} << kMaxCodeBits)> table_;
  int first_ = 0;
  uint64_t firstMask_ = 0;
};

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Codes {
  Code litLen;
  Code distance;
};

bool FixedCodes(Codes* codes) {
  std::array<uint8_t, kLitLenSymbols> lengths{};
  for (int s = 0; s < kLitLenSymbols; ++s) {
    lengths[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  }
  std::array<uint8_t, kDistanceSymbols> distances;
  distances.fill(5);
  return codes->litLen.Build(lengths.data(), kLitLenSymbols) &&
         codes->distance.Build(distances.data(), kDistanceSymbols);
}

bool DynamicCodes(Bits* bits, Codes* codes) {
  const int litLens = static_cast<int>(bits->ReadBits(5)) + 257;
  const int distances = static_cast<int>(bits->ReadBits(5)) + 1;
  const int lengthCodes = static_cast<int>(bits->ReadBits(4)) + 4;
  if (litLens > 286 || distances > 30) return false;
  std::array<uint8_t, 19> codeLengths{};
  for (int i = 0; i < lengthCodes; ++i) {
    codeLengths[kCodeLengthOrder[static_cast<size_t>(i)]] = static_cast<uint8_t>(bits->ReadBits(3));
  }
  Code& lengthCode = codes->distance;  // free until the lengths are read
  if (!lengthCode.Build(codeLengths.data(), 19)) return false;
  std::array<uint8_t, 286 + 30> lengths{};
  int n = 0;
  while (n < litLens + distances) {
    if (bits->Overrun()) return false;
    bits->Refill();
    const int symbol = lengthCode.Decode(bits);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[static_cast<size_t>(n++)] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t value = 0;
    int repeat;
    if (symbol == 16) {
      if (n == 0) return false;
      value = lengths[static_cast<size_t>(n) - 1];
      repeat = 3 + static_cast<int>(bits->ReadBits(2));
    } else if (symbol == 17) {
      repeat = 3 + static_cast<int>(bits->ReadBits(3));
    } else {
      repeat = 11 + static_cast<int>(bits->ReadBits(7));
    }
    if (n + repeat > litLens + distances) return false;
    while (repeat-- > 0) lengths[static_cast<size_t>(n++)] = value;
  }
  // A block whose code cannot end it cannot be walked to its end.
  if (lengths[kEndOfBlock] == 0) return false;
  return codes->litLen.Build(lengths.data(), litLens) &&
         codes->distance.Build(lengths.data() + litLens, distances);
}

// Walks one block's symbols to its end-of-block code. One refill holds a
// whole match's length extra and distance: 5 + 15 + 13 bits.
bool WalkSymbols(Bits* bits, const Codes& codes, uint64_t* inflated) {
  uint64_t out = *inflated;
  for (;;) {
    if (bits->Overrun()) return false;
    bits->Refill();
    int symbol = codes.litLen.Decode(bits);
    // A refill holds 56 bits and a code at most 15: two more codes fit
    // behind a literal before the next one.
    if (symbol >= 0 && symbol < kEndOfBlock) {
      ++out;
      symbol = codes.litLen.Decode(bits);
      if (symbol >= 0 && symbol < kEndOfBlock) {
        ++out;
        symbol = codes.litLen.Decode(bits);
        if (symbol >= 0 && symbol < kEndOfBlock) {
          ++out;
          continue;
        }
      }
    }
    if (symbol < 0) return false;
    if (symbol == kEndOfBlock) {
      *inflated = out;
      return true;
    }
    const size_t index = static_cast<size_t>(symbol - 257);
    if (index >= kLengthBase.size()) return false;
    // Up to three codes taken: the match's bits need a refill of their own.
    bits->Refill();
    out += kLengthBase[index] + bits->ReadBits(kLengthExtra[index]);
    const int distance = codes.distance.Decode(bits);
    if (distance < 0 || distance >= 30) return false;
    bits->Drop(distance < 4 ? 0 : static_cast<unsigned>(distance / 2 - 1));
  }
}

}  // namespace

std::optional<DeflateWalk> WalkDeflate(const unsigned char* data, size_t size) {
  Bits bits(data, size);
  // A thread's tables, made once: a packing walks a piece or more a member.
  static thread_local std::unique_ptr<Codes> tables;
  if (!tables) tables = std::make_unique<Codes>();
  Codes* codes = tables.get();
  DeflateWalk walk;
  for (;;) {
    const uint64_t start = bits.Position();
    const bool final = bits.ReadBits(1) != 0;
    const uint32_t type = bits.ReadBits(2);
    if (type == 0) {
      bits.AlignToByte();
      const uint32_t length = bits.ReadBits(16);
      const uint32_t inverse = bits.ReadBits(16);
      if (bits.Overrun() || (length ^ 0xffff) != inverse) return std::nullopt;
      bits.SkipBytes(length);
      walk.inflated += length;
    } else if (type == 3) {
      return std::nullopt;
    } else {
      if (!(type == 1 ? FixedCodes(codes) : DynamicCodes(&bits, codes)) ||
          !WalkSymbols(&bits, *codes, &walk.inflated)) {
        return std::nullopt;
      }
    }
    if (bits.Overrun()) return std::nullopt;
    if (final) {
      walk.finalBlock = start;
      walk.end = bits.Position();
      return walk;
    }
  }
}

size_t OpenStream(unsigned char* data, size_t size, uint64_t inflated) {
  std::optional<DeflateWalk> walk = WalkDeflate(data, size);
  if (!walk || (walk->end + 7) / 8 != size || walk->inflated != inflated) return 0;
  data[walk->finalBlock >> 3] &= static_cast<unsigned char>(~(1u << (walk->finalBlock & 7)));
  const unsigned used = static_cast<unsigned>(walk->end & 7);  // bits of the last byte in use
  size_t at = size;
  if (used != 0) data[size - 1] &= static_cast<unsigned char>((1u << used) - 1);
  // The stored block's three header bits are zeros, as is the padding after
  // them: they fit in the last byte's unused bits when there are three.
  if (used == 0 || used > 5) data[at++] = 0;
  const unsigned char lengths[4] = {0x00, 0x00, 0xff, 0xff};
  std::memcpy(data + at, lengths, sizeof lengths);
  return at + sizeof lengths;
}

}  // namespace velk::archiver
