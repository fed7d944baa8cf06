// A keyboard that hands out scripted DOS key strings, then Esc forever, so a
// screen under test always ends.
#pragma once

#include <deque>
#include <string>

#include "platform/keyboard.h"

namespace velk::test_support {

class ScriptedKeyboard : public platform::Keyboard {
 public:
  void Type(std::string key) { keys_.push_back(std::move(key)); }
  /// Each byte of `text` as an ordinary key.
  void TypeText(const std::string& text) {
    for (char c : text) keys_.push_back(std::string(1, c));
  }
  std::string WaitKey() override {
    if (keys_.empty()) return std::string(1, '\x1b');
    std::string k = keys_.front();
    keys_.pop_front();
    return k;
  }
  std::optional<std::string> PollKey() override { return WaitKey(); }
  size_t Pending() const { return keys_.size(); }

 private:
  std::deque<std::string> keys_;
};

}  // namespace velk::test_support
