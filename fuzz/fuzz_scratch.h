// A fuzz target's own scratch directory and its whole-file reads and
// writes, for the targets that run real archive code on real files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "fuzz_check.h"

// A directory named from `name` ("velk-NAME-XXXXXX"), removed when the
// target ends; in memory where there is such a place when `inMemory`.
class FuzzScratch {
 public:
  explicit FuzzScratch(const std::string& name, bool inMemory = false) {
    std::error_code ec;
    const std::filesystem::path base = inMemory && std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / ("velk-" + name + "-XXXXXX")).string();
    Check(mkdtemp(pattern.data()) != nullptr, "a scratch directory");
    root_ = pattern;
  }
  FuzzScratch(const FuzzScratch&) = delete;
  FuzzScratch& operator=(const FuzzScratch&) = delete;
  ~FuzzScratch() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Check(static_cast<bool>(out.flush()), "writing a file of the scratch directory");
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
