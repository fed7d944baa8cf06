// CONTROL.DAT of a QWK packet: the sysop, the conference list and the
// hub's QWK ID, as both programs read them; and what both programs tell a
// sysop when a host packet's control files point at a hub-account mistake.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

/// The longest QWK ID kept. A QWK ID names the packets (8 characters on
/// every hub), so a longer text is cut here, still longer than any name.
inline constexpr size_t kQwkIdLimit = 12;

/// The QWK ID on line 5 of a CONTROL.DAT's bytes (lines as ReadControlDat
/// reads them): the text behind its first ",", blanks and NUL bytes trimmed
/// from both ends, cut to kQwkIdLimit bytes. None when the file has no line
/// 5, the line has no comma, or nothing but blanks behind it.
std::optional<std::string> ReadControlQwkId(std::string_view bytes);

/// True when a packet name is the QWK ID, letter case (a to z) aside. The
/// hub takes only REP packets named (and headed) by its QWK ID.
bool SameQwkId(std::string_view qwkId, std::string_view packetName);

/// What to say when a host packet has neither CONTROL.DAT nor NETFLAGS.DAT:
/// the likely cause and its fixes, the last the control message queue of
/// the host packet name (at most 8 characters); each line at most 60
/// columns.
std::array<std::string, 4> ControlFilesOffHint(std::string_view hostPacketName);

/// The warning for a host packet name that is not the hub's QWK ID; the ID
/// goes between the two parts of its first line.
inline constexpr std::string_view kQwkIdWarningFront = "WARNING!  The hub's QWK ID is ";
inline constexpr std::string_view kQwkIdWarningBack = ", not the host packet name.";
inline constexpr std::string_view kQwkIdWarningRefused =
    "The hub will refuse REP packets named otherwise.";

/// The warning's two lines for the hub's QWK ID (as ReadControlQwkId gives
/// it, so each line is at most 70 columns).
std::array<std::string, 2> QwkIdWarning(std::string_view qwkId);

}  // namespace velk::common
