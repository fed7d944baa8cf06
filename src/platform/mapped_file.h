// Files mapped into memory: an archive read in place, and a member's
// output written in place by an inflater that needs the whole buffer.
#pragma once

#include <cstddef>
#include <string>

namespace velk::platform {

/// A native file's bytes mapped read-only, whole.
class ReadMapping {
 public:
  ReadMapping() = default;
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;
  ~ReadMapping();

  /// Maps the native file `path`; false with *reason. An empty file maps
  /// to no bytes.
  bool Open(const std::string& path, std::string* reason);
  const unsigned char* Data() const { return data_; }
  size_t Size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

/// The first `size` bytes of an empty file mapped for writing. Its
/// blocks are reserved before it is mapped, so that a full disk is an
/// error here and not a fault while the bytes are written.
class WriteMapping {
 public:
  WriteMapping() = default;
  WriteMapping(const WriteMapping&) = delete;
  WriteMapping& operator=(const WriteMapping&) = delete;
  ~WriteMapping();

  /// Maps the native file `path`, not through a link; false with *reason
  /// when it cannot be so sized or mapped.
  bool Open(const std::string& path, size_t size, std::string* reason);
  unsigned char* Data() { return data_; }
  /// Unmaps it; the written bytes go to the file as any written page does.
  void Close();

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace velk::platform
