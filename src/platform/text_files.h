// Files the user names by native path that a program reads whole (its
// settings) or appends lines to (its log). Each is opened without waiting
// and kept only when it is a regular file, so a FIFO put in its place
// never hangs the program.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velk::platform {

/// A file every line goes to the end of, created when missing (mode 0640)
/// and never through a link.
class AppendOnlyFile {
 public:
  /// Null, with `error` ("cannot open LOG /x: reason", "LOG /x is not a
  /// regular file"), when it cannot be opened; `what` names it there.
  static std::unique_ptr<AppendOnlyFile> Open(const std::string& native, std::string_view what,
                                              std::string* error);
  ~AppendOnlyFile();
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;
  /// Appends the text and a line end in one write; a failure is not told.
  void Line(std::string_view text);

 private:
  explicit AppendOnlyFile(int fd) : fd_(fd) {}
  int fd_;
};

enum class WholeRead {
  kRead,      ///< all of it is in `out`
  kFailed,    ///< cannot be opened or read; `error` says why
  kTooLarge,  ///< larger than the limit; `out` holds a part
};

/// Reads the regular file at `native` (a link followed) into `out`, at most
/// `limit` bytes of it. Errors read as AppendOnlyFile::Open's, or
/// "cannot read /x: reason".
WholeRead ReadWholeFile(const std::string& native, size_t limit, std::string_view what,
                        std::string* out, std::string* error);

}  // namespace velk::platform
