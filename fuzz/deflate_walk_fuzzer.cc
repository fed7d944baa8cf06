// Fuzzes the deflate block walk that joins pkzip's pieces, two ways:
//  - the input as a stream: whatever zlib inflates whole, the walk takes
//    too, to the same end and size, and reopened where the walk says and
//    joined to itself it inflates to its data twice;
//  - the input as data (first byte 0xff): cut into pieces by its second
//    byte, each deflated by libdeflate at a level from its third, reopened
//    and joined, it inflates to the data.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "archiver/deflate_walk.h"
#include "fuzz_check.h"

namespace {

using velk::archiver::DeflateWalk;

struct Inflated {
  bool whole = false;  // a final block reached
  size_t used = 0;     // bytes read to its end
  std::string data;
};

Inflated Inflate(const unsigned char* stream, size_t size) {
  Inflated out;
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return out;
  s.next_in = const_cast<unsigned char*>(stream);
  s.avail_in = static_cast<uInt>(size);
  unsigned char buffer[65536];
  int rc;
  do {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    rc = inflate(&s, Z_NO_FLUSH);
    out.data.append(reinterpret_cast<const char*>(buffer), sizeof buffer - s.avail_out);
  } while (rc == Z_OK && out.data.size() < (1u << 20));  // a bomb is left alone
  out.whole = rc == Z_STREAM_END;
  out.used = size - s.avail_in;
  inflateEnd(&s);
  return out;
}

// `stream` reopened and kept, or false.
bool Open(std::vector<unsigned char>* stream, uint64_t inflated) {
  const size_t size = stream->size();
  stream->resize(size + velk::archiver::kOpenStreamGrowth);
  const size_t opened = velk::archiver::OpenStream(stream->data(), size, inflated);
  stream->resize(opened);
  return opened != 0;
}

void AsStream(const uint8_t* data, size_t size) {
  std::optional<DeflateWalk> walk = velk::archiver::WalkDeflate(data, size);
  Inflated z = Inflate(data, size);
  if (walk) {
    Check(walk->finalBlock < walk->end && walk->end <= uint64_t{size} * 8, "the walk's places");
  }
  if (!z.whole) return;
  Check(walk.has_value(), "what zlib inflates, the walk takes");
  Check((walk->end + 7) / 8 == z.used, "the walk ends where zlib does");
  Check(walk->inflated == z.data.size(), "the walk's size is zlib's");
  std::vector<unsigned char> opened(data, data + z.used);
  Check(Open(&opened, walk->inflated), "a whole stream reopens");
  std::vector<unsigned char> twice = opened;
  twice.insert(twice.end(), opened.begin(), opened.end());
  twice.insert(twice.end(), std::begin(velk::archiver::kClosingBlock),
               std::end(velk::archiver::kClosingBlock));
  Inflated joined = Inflate(twice.data(), twice.size());
  Check(joined.whole && joined.used == twice.size(), "the joined stream is whole");
  Check(joined.data == z.data + z.data, "the joined stream holds the data twice");
}

void AsData(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const size_t piece = 1 + data[1] * 37u;
  const int level = data[2] % 13;
  data += 3;
  size -= 3;
  // One compressor a level for the whole run: the best levels' are large.
  static libdeflate_compressor* compressors[13] = {};
  if (compressors[level] == nullptr) compressors[level] = libdeflate_alloc_compressor(level);
  libdeflate_compressor* compressor = compressors[level];
  Check(compressor != nullptr, "a compressor");
  std::vector<unsigned char> joined;
  for (size_t at = 0; at < size; at += piece) {
    const size_t length = std::min(piece, size - at);
    std::vector<unsigned char> stream(libdeflate_deflate_compress_bound(compressor, length));
    stream.resize(
        libdeflate_deflate_compress(compressor, data + at, length, stream.data(), stream.size()));
    Check(!stream.empty(), "libdeflate deflates");
    Check(Open(&stream, length), "libdeflate's stream reopens");
    joined.insert(joined.end(), stream.begin(), stream.end());
  }
  joined.insert(joined.end(), std::begin(velk::archiver::kClosingBlock),
                std::end(velk::archiver::kClosingBlock));
  Inflated z = Inflate(joined.data(), joined.size());
  Check(z.whole && z.used == joined.size(), "the joined pieces are one stream");
  Check(z.data == std::string(reinterpret_cast<const char*>(data), size),
        "the joined pieces hold the data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == 0xff) {
    AsData(data, size);
  } else {
    AsStream(data, size);
  }
  return 0;
}
