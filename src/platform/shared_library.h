// A shared library loaded when it is first needed rather than at start-up,
// so that a program pays for it only on the paths that use it.
#pragma once

#include <string>

namespace velk::platform {

/// A library opened with dlopen and kept for the life of the process.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  /// Opens the library `soname` (as the dynamic loader finds it), all of its
  /// symbols bound now; false with *reason, the loader's own text.
  bool Open(const std::string& soname, std::string* reason);

  /// The address of the symbol `name`, or nullptr with *reason.
  void* Symbol(const char* name, std::string* reason) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace velk::platform
