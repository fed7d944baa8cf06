// The block walk on streams zlib and libdeflate make, of every block type,
// and on streams no deflater makes: a stream reopened where the walk says
// and joined to another must inflate, with zlib, to both data joined.
#include "archiver/deflate_walk.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "archiver/archive_files.h"

namespace velk::archiver {
namespace {

using archive_test::InflateRaw;
using archive_test::NoiseBytes;
using archive_test::WordText;

std::string ZlibStream(const std::string& data, int level, int strategy) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string LibdeflateStream(const std::string& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// The stream reopened, or "" when OpenStream refuses it.
std::string Opened(std::string stream, uint64_t inflated) {
  const size_t size = stream.size();
  stream.resize(size + kOpenStreamGrowth);
  size_t opened = OpenStream(reinterpret_cast<unsigned char*>(stream.data()), size, inflated);
  stream.resize(opened);
  return stream;
}

const std::string kClosing(reinterpret_cast<const char*>(kClosingBlock), sizeof kClosingBlock);

TEST(DeflateWalk, ReopenedStreamsOfEveryBlockTypeJoin) {
  struct Case {
    const char* label;
    std::string data;
  };
  const std::vector<Case> data = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", WordText(100000)},
      {"noise past one stored block", NoiseBytes(70000)},
  };
  struct Maker {
    const char* label;
    std::string (*make)(const std::string&);
  };
  const std::vector<Maker> makers = {
      {"zlib stored", [](const std::string& d) { return ZlibStream(d, 0, Z_DEFAULT_STRATEGY); }},
      {"zlib fixed", [](const std::string& d) { return ZlibStream(d, 6, Z_FIXED); }},
      {"zlib dynamic", [](const std::string& d) { return ZlibStream(d, 9, Z_DEFAULT_STRATEGY); }},
      {"zlib Huffman only", [](const std::string& d) { return ZlibStream(d, 6, Z_HUFFMAN_ONLY); }},
      {"libdeflate 0", [](const std::string& d) { return LibdeflateStream(d, 0); }},
      {"libdeflate 1", [](const std::string& d) { return LibdeflateStream(d, 1); }},
      {"libdeflate 6", [](const std::string& d) { return LibdeflateStream(d, 6); }},
      {"libdeflate 12", [](const std::string& d) { return LibdeflateStream(d, 12); }},
  };
  const std::string tail = WordText(5000);
  const std::string tailStream = Opened(LibdeflateStream(tail, 6), tail.size());
  ASSERT_NE(tailStream, "");
  for (const Maker& m : makers) {
    for (const Case& c : data) {
      SCOPED_TRACE(testing::Message() << m.label << ", " << c.label);
      const std::string stream = m.make(c.data);
      std::optional<DeflateWalk> walk =
          WalkDeflate(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
      ASSERT_TRUE(walk.has_value());
      EXPECT_EQ(walk->inflated, c.data.size());
      EXPECT_EQ((walk->end + 7) / 8, stream.size());
      EXPECT_LT(walk->finalBlock, walk->end);
      const std::string opened = Opened(stream, c.data.size());
      ASSERT_NE(opened, "");
      EXPECT_LE(opened.size(), stream.size() + kOpenStreamGrowth);
      EXPECT_EQ(InflateRaw(opened + kClosing), c.data);
      // Continued: the closing block dropped, another opened stream after it.
      EXPECT_EQ(InflateRaw(opened + tailStream + kClosing), c.data + tail);
      EXPECT_EQ(InflateRaw(tailStream + opened + kClosing), tail + c.data);
    }
  }
  EXPECT_EQ(InflateRaw(kClosing), "");
}

// The stored block's header goes in the last byte's spare bits or after
// them, for a stream ending at each bit of its last byte.
TEST(DeflateWalk, StreamsEndingAtEveryBitReopen) {
  std::set<uint64_t> endBits;
  for (size_t n = 1; n < 300 && endBits.size() < 8; ++n) {
    const std::string data = WordText(n);
    const std::string stream = ZlibStream(data, 6, Z_FIXED);
    std::optional<DeflateWalk> walk =
        WalkDeflate(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
    ASSERT_TRUE(walk.has_value()) << n;
    endBits.insert(walk->end % 8);
    const std::string opened = Opened(stream, n);
    ASSERT_EQ(InflateRaw(opened + opened + kClosing), data + data) << n;
  }
  EXPECT_EQ(endBits.size(), 8u);
}

// Deflate bits, least significant first; Huffman codes first bit first.
class BitWriter {
 public:
  BitWriter& Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) Bit((value >> i) & 1);
    return *this;
  }
  BitWriter& Code(uint32_t code, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit((code >> i) & 1);
    return *this;
  }
  std::string Bytes() const { return out_; }

 private:
  void Bit(uint32_t b) {
    if (count_ % 8 == 0) out_ += '\0';
    out_.back() = static_cast<char>(out_.back() | (b << (count_ % 8)));
    ++count_;
  }
  std::string out_;
  int count_ = 0;
};

// A final dynamic block's header: 257 literal and length codes, one
// distance code, four code-length codes to follow.
BitWriter Dynamic() { return BitWriter().Put(1, 1).Put(2, 2).Put(0, 5 + 5 + 4); }

TEST(DeflateWalk, WhatIsNoStreamIsRefused) {
  const std::string text = WordText(3000);
  const std::string whole = ZlibStream(text, 9, Z_DEFAULT_STRATEGY);
  for (size_t n = 0; n < whole.size(); ++n) {
    ASSERT_FALSE(WalkDeflate(reinterpret_cast<const unsigned char*>(whole.data()), n))
        << "cut to " << n << " of " << whole.size() << " bytes";
  }
  struct Case {
    const char* label;
    std::string stream;
  };
  for (const Case& c : {
           Case{"a reserved block type", BitWriter().Put(1, 1).Put(3, 2).Put(0, 16).Bytes()},
           Case{"stored lengths that disagree", std::string("\x01\x05\x00\xfb\xff", 5) + "abcde"},
           Case{"a stored block past the end", std::string("\x01\x05\x00\xfa\xff", 5) + "ab"},
           Case{"a block that is not final, then nothing", std::string("\x02\x00", 2)},
           Case{"a fixed block's length code 286",
                BitWriter().Put(1, 1).Put(1, 2).Code(0xc6, 8).Put(0, 16).Bytes()},
           Case{"a fixed block's distance code 30",
                BitWriter().Put(1, 1).Put(1, 2).Code(1, 7).Code(30, 5).Put(0, 16).Bytes()},
           Case{"287 literal and length codes",
                BitWriter().Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(0, 4).Put(0, 32).Bytes()},
           Case{"31 distance codes",
                BitWriter().Put(1, 1).Put(2, 2).Put(0, 5).Put(30, 5).Put(0, 4).Put(0, 32).Bytes()},
           // Code lengths 16 and 17 of one bit, then code 0: 16, a repeat.
           Case{"a repeat with nothing before it",
                Dynamic().Put(1, 3).Put(1, 3).Put(0, 6).Code(0, 1).Put(0, 32).Bytes()},
           Case{"an oversubscribed code",  // code lengths 16, 17 and 18 of one bit
                Dynamic().Put(1, 3).Put(1, 3).Put(1, 3).Put(0, 3).Put(0, 32).Bytes()},
       }) {
    SCOPED_TRACE(c.label);
    EXPECT_FALSE(
        WalkDeflate(reinterpret_cast<const unsigned char*>(c.stream.data()), c.stream.size()));
    EXPECT_EQ(InflateRaw(c.stream), std::nullopt);  // zlib refuses it too
  }
  // A stream with a byte behind it, or not of the data it should be, is
  // not reopened.
  EXPECT_NE(Opened(whole, text.size()), "");
  EXPECT_EQ(Opened(whole + "x", text.size()), "");
  EXPECT_EQ(Opened(whole, text.size() + 1), "");
}

}  // namespace
}  // namespace velk::archiver
