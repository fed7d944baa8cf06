/*
 * Cuts and joins paths purely as text, without asking the file system.
 */
#include "platform/native_path.h"

namespace velk::platform {

NativeSplit SplitNativePath(std::string_view native) {
  const size_t slash = native.rfind('/');
  if (slash == std::string_view::npos) return {".", native};
  // For "/a" the slash is at 0, where a cut before it would leave an empty directory.
  return {slash == 0 ? native.substr(0, 1) : native.substr(0, slash), native.substr(slash + 1)};
}

std::string JoinNativePath(std::string_view dir, std::string_view name) {
  std::string out(dir == "/" ? std::string_view() : dir);
  out += '/';
  out += name;
  return out;
}

}  // namespace velk::platform
