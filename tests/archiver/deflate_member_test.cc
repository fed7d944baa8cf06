// The member deflate stream: pieces joined into one stream that zlib
// inflates whole, the same bytes whatever the number of threads.
#include "archiver/deflate_member.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "archiver/archive_files.h"

namespace velk::archiver {
namespace {

using archive_test::InflateRaw;
using archive_test::NoiseBytes;
using archive_test::WordText;

// Feeds data through MemberDeflater and judges the result with zlib itself. Deflate puts the data
// in a temporary file and reads the deflater dry into a Deflated; Inflate then turns that stream
// back into bytes, and Crc works out the checksum on its own. The tests set a run without a pool
// beside runs on pools of threads, weigh the size of the two streams, and list a wrong file size
// to bring about the error.
struct Deflated {
  std::string stream;
  uint32_t crc = 0;
  std::string error;
};

// Deflates `data` as a member of `claimedSize` bytes (the file's size as
// listed), reading from a temporary file.
Deflated Deflate(const std::string& data, DeflatePool* pool,
                 std::optional<uint64_t> claimedSize = std::nullopt) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  std::fwrite(data.data(), 1, data.size(), file.get());
  std::rewind(file.get());
  MemberDeflater deflater(file.get(), claimedSize.value_or(data.size()), pool);
  Deflated out;
  unsigned char buffer[7000];  // odd-sized reads cross the pieces' ends
  for (;;) {
    int64_t n = deflater.Read(buffer, sizeof buffer);
    // A negative count is a failure: error is filled, crc stays 0 and stream keeps what came
    // before it.
    if (n < 0) {
      out.error = deflater.Error();
      return out;
    }
    if (n == 0) break;
    out.stream.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  // Taken only once Read has returned 0, when the whole file has gone through the deflater.
  out.crc = deflater.Crc();
  return out;
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

TEST(MemberDeflater, PiecesJoinIntoOneStreamWhateverTheThreads) {
  DeflatePool two(2);
  DeflatePool three(3);
  struct Case {
    const char* label;
    std::string data;
  };
  const size_t p = kPieceSize;
  const size_t from = kPiecesFrom;
  for (const Case& c : {
           Case{"empty", ""},
           Case{"one byte", "x"},
           Case{"piece - 1", WordText(p - 1)},
           Case{"piece", WordText(p)},
           Case{"piece + 1", WordText(p + 1)},
           Case{"just under the pieces", WordText(from - 1)},
           Case{"the pieces' least: whole pieces", WordText(from)},
           Case{"a last piece of one byte", WordText(from + 1)},
           Case{"several pieces - 1", WordText(from + 3 * p - 1)},
           Case{"many pieces and a rest", WordText(5 * from + 12345)},
           Case{"incompressible", NoiseBytes(3 * from + 17)},
       }) {
    SCOPED_TRACE(testing::Message() << c.label << ": " << c.data.size() << " bytes");
    Deflated plain = Deflate(c.data, nullptr);
    Deflated byTwo = Deflate(c.data, &two);
    Deflated byThree = Deflate(c.data, &three);
    ASSERT_EQ(plain.error, "");
    ASSERT_EQ(byTwo.error, "");
    EXPECT_EQ(InflateRaw(plain.stream), c.data);
    EXPECT_EQ(InflateRaw(byTwo.stream), c.data);
    // The pieces do not depend on the threads.
    EXPECT_EQ(byTwo.stream, plain.stream);
    EXPECT_EQ(byThree.stream, plain.stream);
    EXPECT_EQ(plain.crc, Crc(c.data));
    EXPECT_EQ(byTwo.crc, Crc(c.data));
  }
}

// Pieces lose the matches across their ends: against one stream of the
// whole member at the same level, they cost little. (How that level
// compares with Info-ZIP's depends on the text: bench/pack measures it on
// prose-like mail.)
TEST(MemberDeflater, PiecesCostLittleAgainstOneStream) {
  DeflatePool pool(4);
  const std::string text = WordText(8 * kPieceSize);
  Deflated pieces = Deflate(text, &pool);
  ASSERT_EQ(InflateRaw(pieces.stream), text);
  CompressorPtr compressor = NewCompressor();
  std::string whole(libdeflate_deflate_compress_bound(compressor.get(), text.size()), '\0');
  whole.resize(libdeflate_deflate_compress(compressor.get(), text.data(), text.size(), whole.data(),
                                           whole.size()));
  ASSERT_NE(whole.size(), 0u);
  EXPECT_LE(static_cast<double>(pieces.stream.size()), 1.005 * static_cast<double>(whole.size()))
      << pieces.stream.size() << " against " << whole.size();
}

TEST(MemberDeflater, AFileThatChangedSizeIsAFailure) {
  DeflatePool pool(2);
  struct Case {
    const char* label;
    size_t size;      // of the file
    uint64_t listed;  // as it was listed
    DeflatePool* pool;
  };
  // One byte off in either direction is enough to fail, with one stream and with pieces alike.
  for (const Case& c : {Case{"grew, one stream", 1000, 999, nullptr},
                        Case{"shrank, one stream", 1000, 1001, nullptr},
                        Case{"grew, pieces", 2 * kPiecesFrom, 2 * kPiecesFrom - 1, &pool},
                        Case{"shrank, pieces", 2 * kPiecesFrom, 2 * kPiecesFrom + 1, &pool}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Deflate(WordText(c.size), c.pool, c.listed).error, "changed while being packed");
  }
}

}  // namespace
}  // namespace velk::archiver
