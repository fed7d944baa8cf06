// CONTROL.DAT of a QWK packet: the sysop and the conference list, as both
// programs read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::common {

/// Width of a conference name as read from CONTROL.DAT.
inline constexpr size_t kControlNameWidth = 13;

/// What is taken from a CONTROL.DAT.
struct ControlDat {
  std::string sysop;  ///< line 4 in front of its first ","
  /// The conference pairs in file order: number, name cut or filled to 13.
  std::vector<std::pair<int16_t, std::string>> conferences;
};

/// Reads a CONTROL.DAT's bytes. Lines end at CR, CR LF or a lone LF; byte 26
/// ends the file. Line 11 gives the highest position; the pairs are read as
/// items (quoted, or up to a comma or line end). Past the end items are
/// empty. The count is bounded by what the bytes can hold, so a huge count
/// never allocates more than the file's size allows; a negative one gives
/// no conference.
ControlDat ReadControlDat(std::string_view bytes);

}  // namespace velk::common
