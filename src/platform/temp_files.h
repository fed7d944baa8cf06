// Temporary files that never outlive the process that made them: removed
// by their owner, and by a signal handler when the process is ended by
// SIGTERM, SIGINT or SIGHUP, or faults on a mapped file cut short (SIGBUS),
// before the owner is done.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace velk::platform {

/// A family of temporary files DIR/STEM + N + ".tmp" for N = 0, 1, ...,
/// STEM being a given prefix, eight random hex digits and "-". Each file is
/// created exclusively, so never an existing file and never through a link.
/// Every file still under its temporary name is removed by RemoveAll() (the
/// destructor calls it) and by the handler of SIGTERM, SIGINT, SIGHUP and
/// SIGBUS, which then ends the process as the signal would have. The handler is set
/// when the first family is opened, for each signal whose action was the
/// default then; a signal that was ignored (nohup) or caught stays so.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles();

  /// Opens the native directory `dir` for the family. False with *reason
  /// when it cannot be opened or too many families are open.
  bool Open(const std::string& dir, const std::string& prefix, std::string* reason);

  /// Creates the next file of the family for writing; *index gets its N.
  /// nullptr with *reason on failure.
  std::FILE* Create(size_t* index, std::string* reason);

  /// The native path of file `index`, for renaming it into place.
  std::string Path(size_t index) const;

  /// Removes file `index` if it is still there.
  void Remove(size_t index);

  /// Removes every file of the family still under its temporary name and
  /// closes the family.
  void RemoveAll();

 private:
  int slot_ = -1;
  std::string dir_;
  std::string stem_;
  size_t count_ = 0;
};

}  // namespace velk::platform
