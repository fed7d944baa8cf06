// Files read whole up to a bound, or their tail.
#include "platform/file_part.h"

#include <gtest/gtest.h>

#include "support/memory_disk.h"

namespace velk::platform {
namespace {

// Reads that bring one byte fewer than asked, as of a file cut meanwhile.
class ShortReadDisk : public test_support::MemoryDisk {
  // Hands each call to the file it owns, except that a read asks for one byte fewer while Size
  // still tells the full length.
  class ShortFile : public File {
   public:
    explicit ShortFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
    int64_t Size() override { return file_->Size(); }
    int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
      // Zero is taken first, since n - 1 would wrap round to the largest size_t. A request for 4
      // bytes becomes one for 3.
      return n == 0 ? 0 : file_->ReadAt(offset, buffer, n - 1);
    }
    bool WriteAt(int64_t offset, const void* data, size_t n) override {
      return file_->WriteAt(offset, data, n);
    }
    bool Close() override { return file_->Close(); }

   private:
    std::unique_ptr<File> file_;
  };

 protected:
  std::unique_ptr<File> OpenFile(std::string_view dosPath, OpenMode mode, Links links) override {
    std::unique_ptr<File> file = MemoryDisk::OpenFile(dosPath, mode, links);
    // A null from the base stays null, so a file that cannot be opened is not hidden behind a
    // wrapper.
    return file ? std::make_unique<ShortFile>(std::move(file)) : nullptr;
  }
};

TEST(ReadFilePart, WholeUpToTheBoundThenRefusedOrItsTail) {
  struct Case {
    const char* name;
    Longer longer;
    PartRead read;
    const char* bytes;
  };
  for (const Case& c : {
           // With a bound of 4, "four" just fits and comes whole either way; "five!" has 5 bytes,
           // so it is refused or loses its first byte.
           Case{"EMPTY", Longer::kRefuse, PartRead::kRead, ""},
           Case{"FOUR", Longer::kRefuse, PartRead::kRead, "four"},
           Case{"FOUR", Longer::kKeepTail, PartRead::kRead, "four"},
           Case{"FIVE", Longer::kRefuse, PartRead::kTooLong, ""},
           Case{"FIVE", Longer::kKeepTail, PartRead::kTail, "ive!"},
           Case{"MISSING", Longer::kRefuse, PartRead::kCannotOpen, ""},
           Case{"DIR", Longer::kKeepTail, PartRead::kCannotOpen, ""},
       }) {
    test_support::MemoryDisk disk("/bbs");
    disk.AddFile("/bbs/EMPTY", "");
    disk.AddFile("/bbs/FOUR", "four");
    disk.AddFile("/bbs/FIVE", "five!");
    disk.AddDir("/bbs/DIR");
    // Filled beforehand, so the cases that expect "" show that the call empties it even when
    // nothing is read.
    std::string bytes = "left over";
    EXPECT_EQ(ReadFilePart(disk, c.name, Links::kRefuse, 4, c.longer, &bytes), c.read) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

TEST(ReadFilePart, FewerBytesThanTheSizeFail) {
  ShortReadDisk disk;
  disk.AddFile("/work/FOUR", "four");
  disk.AddFile("/work/EMPTY", "");
  std::string bytes;
  // Size says 4 but the read brings 3: that must not pass for a whole file.
  EXPECT_EQ(ReadFilePart(disk, "FOUR", Links::kRefuse, 4, Longer::kRefuse, &bytes),
            PartRead::kFailed);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(ReadFilePart(disk, "EMPTY", Links::kRefuse, 4, Longer::kRefuse, &bytes),
            PartRead::kRead);
}

}  // namespace
}  // namespace velk::platform
