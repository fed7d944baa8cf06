#include "archiver/archive_io.h"

#include <cerrno>
#include <random>
#include <system_error>

namespace velk::archiver {

namespace fs = std::filesystem;

std::string ErrnoText(int code) { return std::generic_category().message(code); }

std::string ArchiveText(archive* a) {
  const char* s = archive_error_string(a);
  return (s != nullptr && *s != '\0') ? std::string(s) : std::string("unknown error");
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

TempFile::~TempFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
}

bool TempFile::Create(const fs::path& dir, const std::string& stem, std::string* reason) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    fs::path candidate = dir / (stem + suffix + ".tmp");
    errno = 0;
    std::FILE* f = std::fopen(candidate.c_str(), "wbx");
    if (f != nullptr) {
      file_ = f;
      path_ = candidate;
      return true;
    }
    if (errno != EEXIST) {
      *reason = ErrnoText(errno);
      return false;
    }
  }
  *reason = "no free temporary name";
  return false;
}

bool TempFile::Close(std::string* reason) {
  std::FILE* f = file_;
  file_ = nullptr;
  if (f == nullptr) return true;
  errno = 0;
  bool failed = std::ferror(f) != 0;
  if (std::fclose(f) != 0 || failed) {
    *reason = errno != 0 ? ErrnoText(errno) : std::string("write error");
    return false;
  }
  return true;
}

}  // namespace velk::archiver
