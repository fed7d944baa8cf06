// An ErrorOutput for tests: keeps every line written to standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error_output.h"

namespace velk::test_support {

class RecordedErrors : public platform::ErrorOutput {
 public:
  void Line(std::string_view text) override { lines.emplace_back(text); }
  /// The lines, each ended by "\n", as a stream would hold them.
  std::string Text() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
  std::vector<std::string> lines;
};

}  // namespace velk::test_support
