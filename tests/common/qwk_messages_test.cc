// The message file layout: header fields, the backward scan for the end of
// the message data, and the net-status bytes behind it.
#include "common/qwk_messages.h"

#include <gtest/gtest.h>

#include "common/qwk_net_status.h"
#include "converter/qwk_maker.h"
#include "support/memory_disk.h"

namespace velk::common {
namespace {

using velk::test_support::MemoryDisk;
using velk::test_support::QwkHeader;
using velk::test_support::QwkMessage;

// Checks where message data ends in a file of 128-byte blocks, what is read from the bytes behind
// that point, and how single header fields are stored. The file tests build their bytes from whole
// blocks, put them on an in-memory disk through this fixture and open them as the code under test
// would. The end found by the first function is the offset the second one takes. Header fields are
// tested on a bare header with no file.
class QwkFileTest : public ::testing::Test {
 protected:
  // The file is stored by its full path but opened by name alone, which works because disk_ starts
  // in /work; the two must be changed together.
  std::unique_ptr<platform::File> FileOf(const std::string& bytes) {
    disk_.AddFile("/work/MESSAGES.DAT", bytes);
    return disk_.Open("MESSAGES.DAT", platform::OpenMode::kRead);
  }
  MemoryDisk disk_{"/work"};
};

std::string Block(char fill = ' ') { return std::string(128, fill); }

TEST_F(QwkFileTest, FindMessageDataEnd) {
  QwkMessage good{.text = "x"};  // block count 2
  std::string header = QwkHeader(good);
  // Works on a copy of the good header, so a case differs from it just in the bytes it names. The
  // replaced stretch is as long as the new bytes, which keeps the block at 128 bytes.
  auto with = [&](size_t offset, const std::string& bytes) {
    std::string h = header;
    h.replace(offset, bytes.size(), bytes);
    return h;
  };
  struct Case {
    const char* name;
    std::string file;
    // Block index of the last qualifying header plus its block count, times 128. A header in block
    // 1 with count 2 gives 3 * 128 = 384; one in block 2 with count 5 gives 896, although that
    // file has 384 bytes. The result isn't limited to the file size.
    int64_t end;
  };
  std::string stretch;  // a header far ahead of many text blocks
  // 5000 blocks make 640000 bytes of text, so a backward scan that reads piece by piece has to
  // cross many pieces before it meets the header.
  for (int i = 0; i < 5000; ++i) stretch += Block('t');
  // A block that fails a test is passed over and the scan goes on towards the start, so those
  // cases fall back to the good header and 384. The zero byte and the "5" are separate literals
  // because "\05" would be a single octal escape, and the length 2 keeps the zero byte in the
  // string.
  for (const Case& c : {
           Case{"empty file", "", 0},
           Case{"packet block only", Block(), 0},
           Case{"shorter than two blocks", Block() + header.substr(0, 127), 0},
           Case{"one message", Block() + header + Block(), 3 * 128},
           Case{"partial block at the end is never tested", Block() + header + Block() + "abc",
                3 * 128},
           Case{"partial header at the end is never tested",
                Block() + header + Block() + header.substr(0, 100), 3 * 128},
           Case{"the last qualifying block wins", Block() + header + with(116, "5     "), 7 * 128},
           Case{"status outside the set is passed over", Block() + header + Block() + with(0, "X"),
                3 * 128},
           Case{"a vote as the last block ends the data",
                Block() + header + Block() + with(0, "V").replace(116, 6, "1     "), 4 * 128},
           Case{"a vote without its colon is passed over",
                Block() + header + Block() +
                    with(0, "V").replace(116, 6, "1     ").replace(18, 1, "."),
                3 * 128},
           Case{"status V of two blocks is passed over", Block() + header + Block() + with(0, "V"),
                3 * 128},
           Case{"blank number is passed over", Block() + header + Block() + with(1, "       "),
                3 * 128},
           Case{"number 0 is passed over", Block() + header + Block() + with(1, "0      "),
                3 * 128},
           Case{"negative number is passed over", Block() + header + Block() + with(1, "-4     "),
                3 * 128},
           Case{"leading zero byte reads as 0",
                Block() + header + Block() +
                    with(1, std::string("\0"
                                        "5",
                                        2)),
                3 * 128},
           Case{"no colon at 18 is passed over", Block() + header + Block() + with(18, "."),
                3 * 128},
           Case{"count with leading blanks", Block() + with(116, "   2  ") + Block(), 3 * 128},
           Case{"count with trailing blanks", Block() + with(116, "2     ") + Block(), 3 * 128},
           Case{"count past the file end", Block() + with(116, "40"), (2 + 40 - 1) * 128},
           Case{"text block looking like a header", Block() + header + with(116, "abc"), 2 * 128},
           Case{"far across the backward pieces", Block() + header + stretch, 3 * 128},
       }) {
    SCOPED_TRACE(c.name);
    auto f = FileOf(c.file);
    EXPECT_EQ(FindMessageDataEnd(*f), c.end);
  }
}

TEST_F(QwkFileTest, ReadTrailerNetStatus) {
  // Packet block, header and one text block make 384 bytes, the data end that most cases below
  // pass in.
  std::string messages = Block() + QwkHeader({.text = "x"}) + Block();  // E = 384
  // Named for their distance from the data end. Different first bytes make a swap of the two
  // blocks visible.
  std::string near(128, '\0');
  std::string far(128, '\0');
  near[0] = 'N';
  far[0] = 'F';
  struct Case {
    const char* name;
    std::string trailer;
    int64_t end;
    std::string expected;
  };
  // Up to two blocks behind the data end are returned, the farther one first and a partial one
  // filled with zero bytes. With 129 bytes there, near + "B", the result is "B", 127 zero bytes,
  // then near. Bytes from the third block on are ignored, and an end past the file gives one block
  // of zeros.
  for (const Case& c : {
           Case{"one byte", "A", 384, "A" + std::string(127, '\0')},
           Case{"exactly a block", near, 384, near},
           Case{"one byte more than a block", near + "B", 384, "B" + std::string(127, '\0') + near},
           Case{"two blocks, the far one first", near + far, 384, far + near},
           Case{"more than two blocks", near + far + "zzz", 384, far + near},
           Case{"data end past the file end", "", 1000, std::string(128, '\0')},
       }) {
    SCOPED_TRACE(c.name);
    auto f = FileOf(messages + c.trailer);
    EXPECT_EQ(ReadTrailerNetStatus(*f, c.end), c.expected);
  }
}

TEST(MessageHeader, Fields) {
  MessageHeader h;
  h.bytes.fill(' ');
  h.bytes[123] = 0xFF;
  h.bytes[124] = 0xFF;
  EXPECT_EQ(h.Conference(), -1);
  struct Case {
    uint16_t stored;
    int16_t reduced;
  };
  // The stored 16 bits are read as a signed number and reduced to the remainder of a division by
  // 8192, which keeps the sign: 8199 gives 7, 57343 is -8193 and gives -1, and 32768 is -32768 and
  // gives 0.
  for (const Case& c : {Case{7, 7}, Case{8192 + 7, 7}, Case{32767, 8191}, Case{32768, 0},
                        Case{65535, -1}, Case{65536 - 8193, -1}}) {
    SCOPED_TRACE(c.stored);
    // The conference number is binary with its low byte first, unlike the number and block count
    // fields, which hold digits as text.
    h.bytes[123] = static_cast<uint8_t>(c.stored & 0xFF);
    h.bytes[124] = static_cast<uint8_t>(c.stored >> 8);
    EXPECT_EQ(h.Conference(), c.reduced);
  }
  h.SetConference(-2);
  EXPECT_EQ(h.bytes[123], 0xFE);
  EXPECT_EQ(h.bytes[124], 0xFF);
  h.SetNumberField(-12);
  EXPECT_EQ(std::string(h.bytes.begin() + 1, h.bytes.begin() + 8), "-12    ");
  // Seven bytes hold the number, so nine digits lose their last two. Text that is too long is cut
  // at the right and doesn't run into the next field.
  h.SetNumberField(123456789);
  EXPECT_EQ(std::string(h.bytes.begin() + 1, h.bytes.begin() + 8), "1234567");
  h.SetBlockCount(40000);  // the text keeps what fits; the reading is 16-bit
  EXPECT_EQ(std::string(h.bytes.begin() + 116, h.bytes.begin() + 122), "40000 ");
  // 40000 is beyond the signed 16-bit range and reads back as -25536, so a caller must be ready
  // for a negative count.
  EXPECT_EQ(h.BlockCount(), static_cast<int16_t>(40000 - 65536));
  h.SetFrom(std::string(30, 'F'));
  EXPECT_EQ(h.From(), std::string(25, 'F'));
  h.SetTo("AB");
  // Names come back at their full 25 bytes with the padding left on, so a comparison with a plain
  // name has to trim first.
  EXPECT_EQ(h.To(), "AB" + std::string(23, ' '));
}

}  // namespace
}  // namespace velk::common
