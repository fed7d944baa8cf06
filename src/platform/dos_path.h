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

/// Resolves a DOS path text against the native directory `cwd` (absolute).
/// A leading separator or drive letter means the root. Each component is
/// looked up exactly, then case-blind (a to z only; the first match in byte
/// order wins); a component that matches nothing keeps its spelling. "."
/// and ".." work as usual and empty components are skipped. The result is
/// an absolute, normalised native path.
std::string ResolveDosPath(std::string_view text, const std::string& cwd, const ListDirFn& listDir);

/// Splits a DOS path text into its components (at "\" and "/"); `absolute`
/// tells whether it started at the root (separator or drive letter).
std::vector<std::string> SplitDosPath(std::string_view text, bool* absolute);

/// True when `a` and `b` are equal with the letters a to z taken case-blind.
bool DosNameEquals(std::string_view a, std::string_view b);

}  // namespace velk::platform
