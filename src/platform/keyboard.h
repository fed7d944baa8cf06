// The builder's keyboard: keys arrive as DOS key strings (one byte for an
// ordinary key, byte 0 and the BIOS scan code for an extended key).
#pragma once

#include <optional>
#include <string>

namespace velk::platform {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  /// Waits for the next key and returns its DOS key string.
  virtual std::string WaitKey() = 0;
  /// The next key if one is pending, without waiting.
  virtual std::optional<std::string> PollKey() = 0;
};

}  // namespace velk::platform
