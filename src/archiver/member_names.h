// What packing and extracting share that needs no archive library: member
// names, error texts and the I/O block size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::archiver {

/// Read and write size of the archive and file streams.
inline constexpr size_t kIoBlockSize = 64 * 1024;

/// The text of an errno value.
std::string ErrnoText(int code);

/// Member names come from untrusted archives: control bytes would break the
/// one-line message or reach the terminal raw, so they become "?".
std::string OneLine(std::string text);

/// The name a member path is extracted under: its last component at "/" or
/// "\", a leading drive letter dropped. Empty when nothing usable is left
/// ("", "." or "..").
std::string MemberBaseName(std::string_view memberPath);

}  // namespace velk::archiver
