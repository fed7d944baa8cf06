/*
 * Opens libarchive at run time and fills a table of its functions once per process; a failure is
 * kept as text and handed to every later caller.
 */
#include "archiver/archive_io.h"

#include "platform/shared_library.h"

namespace velk::archiver {

namespace {

struct Loaded {
  Libarchive functions;
  std::string error;  // empty once it is loaded
};

Loaded Load() {
  Loaded loaded;
  // Static because the function pointers outlive this call and point into the library it holds.
  static platform::SharedLibrary library;
  std::string reason;
  if (!library.Open(VELK_LIBARCHIVE_SONAME, &reason)) {
    loaded.error = "this archive needs libarchive (" VELK_LIBARCHIVE_SONAME
                   "), which cannot be loaded: " +
                   reason;
    return loaded;
  }
// The first symbol not found returns from Load with the table half filled; the error set here
// keeps callers from getting it.
#define VELK_LIBARCHIVE_FIND(name)                                                             \
  loaded.functions.name = reinterpret_cast<decltype(&::name)>(library.Symbol(#name, &reason)); \
  if (loaded.functions.name == nullptr) {                                                      \
    loaded.error = "libarchive (" VELK_LIBARCHIVE_SONAME ") lacks " #name ": " + reason;       \
    return loaded;                                                                             \
  }
  VELK_LIBARCHIVE_FUNCTIONS(VELK_LIBARCHIVE_FIND)
#undef VELK_LIBARCHIVE_FIND
  return loaded;
}

}  // namespace

const Libarchive* LoadLibarchive(std::string* err) {
  // Initialised once, even with threads racing here, so a failed load is never retried.
  static const Loaded loaded = Load();
  if (!loaded.error.empty()) {
    *err = loaded.error;
    return nullptr;
  }
  return &loaded.functions;
}

// Copies the text, which belongs to the handle, so call it before freeing `a`.
std::string ArchiveText(const Libarchive& la, archive* a) {
  const char* s = la.archive_error_string(a);
  return (s != nullptr && *s != '\0') ? std::string(s) : std::string("unknown error");
}

}  // namespace velk::archiver
