#include "platform/shared_library.h"

#include <dlfcn.h>

namespace velk::platform {

namespace {

std::string LoaderText(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

bool SharedLibrary::Open(const std::string& soname, std::string* reason) {
  // Bound now: a library missing a symbol is an error here, not a fault
  // at its first call. Never closed, as its callers keep its pointers.
  handle_ = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *reason = LoaderText("cannot be loaded");
    return false;
  }
  return true;
}

void* SharedLibrary::Symbol(const char* name, std::string* reason) const {
  dlerror();
  void* at = handle_ != nullptr ? dlsym(handle_, name) : nullptr;
  if (at == nullptr) *reason = LoaderText("no such symbol");
  return at;
}

}  // namespace velk::platform
