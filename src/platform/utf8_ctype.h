// The calling thread's character type set to UTF-8 for a while.
#pragma once

namespace velk::platform {

/// While it lives, the calling thread's character type (LC_CTYPE) is C.UTF-8,
/// the rest of its locale unchanged. Libraries that convert names to the
/// locale's character set (libarchive does) then keep a UTF-8 name as it is
/// instead of failing on it in the plain C locale. Where C.UTF-8 is missing
/// nothing changes.
class ScopedUtf8Ctype {
 public:
  ScopedUtf8Ctype();
  ScopedUtf8Ctype(const ScopedUtf8Ctype&) = delete;
  ScopedUtf8Ctype& operator=(const ScopedUtf8Ctype&) = delete;
  ~ScopedUtf8Ctype();

 private:
  void* locale_ = nullptr;    // locale_t
  void* previous_ = nullptr;  // locale_t
};

}  // namespace velk::platform
