// A native path cut at its last "/", with one rule for the root.
#pragma once

#include <string>
#include <string_view>

namespace velk::platform {

struct NativeSplit {
  std::string_view dir;   ///< "." for a bare name; "/" for a name in the root
  std::string_view name;  ///< after the last "/"; empty when the path ends in one
};

/// "a/b" is "a" and "b", "a" is "." and "a", "/a" and "//a" are "/" and
/// "a", "/" is "/" and "", "a/" is "a" and "". Views into `native`.
NativeSplit SplitNativePath(std::string_view native);

/// `name` inside `dir`, with no doubled slash after the root: "/" and "a"
/// give "/a", "." and "a" give "./a".
std::string JoinNativePath(std::string_view dir, std::string_view name);

}  // namespace velk::platform
