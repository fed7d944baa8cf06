// Whole native files in and out, for tests that look at what a program wrote.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace velk::test_support {

/// A whole file's bytes; empty when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// Writes a whole file, replacing what was there.
inline void WriteFileText(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace velk::test_support
