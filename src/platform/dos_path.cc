// Case-blind resolution of DOS path texts onto native paths.
#include "platform/dos_path.h"

#include <algorithm>

#include "platform/ascii.h"

namespace velk::platform {
namespace {

std::string JoinNative(const std::vector<std::string>& parts) {
  // No parts means the root itself; otherwise each part brings its own leading slash, so {"home",
  // "Work"} gives "/home/Work" with no slash at the end.
  if (parts.empty()) return "/";
  std::string out;
  for (const std::string& p : parts) {
    out += '/';
    out += p;
  }
  return out;
}

// Drops empty parts and "." but keeps ".." as an ordinary part, so `cwd` has to come in already
// free of "..".
std::vector<std::string> SplitNative(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty() && cur != ".") parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty() && cur != ".") parts.push_back(cur);
  return parts;
}

}  // namespace

bool DosNameEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string DosUpperCase(std::string_view text) { return AsciiUpperCase(text); }

std::vector<std::string> SplitDosPath(std::string_view text, bool* absolute) {
  bool abs = false;
  // The letter and colon are cut off and the rest counts from the root even without a separator:
  // "c:foo\bar" gives {"foo", "bar"} with `absolute` true.
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    // A drive letter stands for the root: there is only one drive here.
    abs = true;
    text.remove_prefix(2);
  }
  if (!text.empty() && (text[0] == '\\' || text[0] == '/')) abs = true;
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last component has no separator behind it to push it in the loop.
  if (!cur.empty()) parts.push_back(cur);
  if (absolute) *absolute = abs;
  return parts;
}

std::optional<std::string> FirstCaseBlindMatch(const std::vector<std::string>& names,
                                               std::string_view name) {
  const std::string* best = nullptr;
  for (const std::string& n : names) {
    // Keeping the smallest match makes the result independent of the listing's order: for "Readme"
    // among "readme", "ReadMe" and "README" it is "README".
    if (DosNameEquals(n, name) && (best == nullptr || n < *best)) best = &n;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::string ResolveDosPath(std::string_view text, const std::string& cwd, DirLookup& lookup) {
  bool absolute = false;
  std::vector<std::string> components = SplitDosPath(text, &absolute);
  // The list of resolved parts works as a stack, starting empty for the root or with the parts of
  // `cwd`.
  std::vector<std::string> resolved = absolute ? std::vector<std::string>{} : SplitNative(cwd);
  for (const std::string& comp : components) {
    if (comp == ".") continue;
    if (comp == "..") {
      // At the root ".." has nothing to remove and stays there. It works on the text alone, so
      // after a symbolic link it leads back to the directory holding the link, not to the parent
      // of its target.
      if (!resolved.empty()) resolved.pop_back();
      continue;
    }
    std::string dir = JoinNative(resolved);
    std::string chosen = comp;
    // The exact name goes first, so "readme" finds "readme" even where "README" sorts before it.
    if (!lookup.HasEntry(dir, comp)) {
      if (std::optional<std::string> match = lookup.FindCaseBlind(dir, comp)) chosen = *match;
    }
    resolved.push_back(std::move(chosen));
  }
  return JoinNative(resolved);
}

namespace {

// Both questions answered from one listing, fetched anew each time.
class ListingLookup : public DirLookup {
 public:
  explicit ListingLookup(const ListDirFn& listDir) : listDir_(listDir) {}
  bool HasEntry(const std::string& dir, const std::string& name) override {
    std::optional<std::vector<std::string>> names = listDir_(dir);
    // An unreadable directory counts as having no such entry; the resolver then asks
    // FindCaseBlind, which lists it again.
    return names && std::find(names->begin(), names->end(), name) != names->end();
  }
  std::optional<std::string> FindCaseBlind(const std::string& dir,
                                           const std::string& name) override {
    std::optional<std::vector<std::string>> names = listDir_(dir);
    if (!names) return std::nullopt;
    return FirstCaseBlindMatch(*names, name);
  }

 private:
  // Held by reference, so the function must outlive this object.
  const ListDirFn& listDir_;
};

}  // namespace

std::string ResolveDosPath(std::string_view text, const std::string& cwd,
                           const ListDirFn& listDir) {
  ListingLookup lookup(listDir);
  return ResolveDosPath(text, cwd, lookup);
}

}  // namespace velk::platform
