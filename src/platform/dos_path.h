// DOS path texts (drive letters, "\" and "/", any letter case) mapped onto
// the native Linux tree. The programs build DOS texts; only this layer
// translates them, at the moment a file is touched.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

/// Lists the entry names of a native directory, or nullopt when it cannot be read.
using ListDirFn = std::function<std::optional<std::vector<std::string>>(const std::string&)>;

/// The two questions ResolveDosPath asks of a directory tree, so that an
/// exact name costs one look at that name and a listing is needed only for
/// the case-blind search.
class DirLookup {
 public:
  virtual ~DirLookup() = default;
  /// True when the native directory `dir` has an entry named exactly `name`
  /// (of any kind; a link is not followed).
  virtual bool HasEntry(const std::string& dir, const std::string& name) = 0;
  /// The entry of `dir` equal to `name` with the letters a to z taken
  /// case-blind, the first in byte order when several are; nullopt when
  /// none is or `dir` cannot be read.
  virtual std::optional<std::string> FindCaseBlind(const std::string& dir,
                                                   const std::string& name) = 0;
};

/// Resolves a DOS path text against the native directory `cwd` (absolute).
/// A leading separator or drive letter means the root. Each component is
/// looked up exactly, then case-blind (a to z only; the first match in byte
/// order wins); a component that matches nothing keeps its spelling. "."
/// and ".." work as usual and empty components are skipped. The result is
/// an absolute, normalised native path.
std::string ResolveDosPath(std::string_view text, const std::string& cwd, DirLookup& lookup);

/// The same on a plain listing function, which answers both questions.
std::string ResolveDosPath(std::string_view text, const std::string& cwd, const ListDirFn& listDir);

/// The first of `names` equal to `name` case-blind, in byte order.
std::optional<std::string> FirstCaseBlindMatch(const std::vector<std::string>& names,
                                               std::string_view name);

/// Splits a DOS path text into its components (at "\" and "/"); `absolute`
/// tells whether it started at the root (separator or drive letter).
std::vector<std::string> SplitDosPath(std::string_view text, bool* absolute);

/// True when `a` and `b` are equal with the letters a to z taken case-blind.
bool DosNameEquals(std::string_view a, std::string_view b);

/// `text` with the letters a to z upper-cased and every other byte as it
/// is: the key under which names compare as DosNameEquals compares them.
std::string DosUpperCase(std::string_view text);

}  // namespace velk::platform
