// The rules of mail in conference 0, as pure functions: whom a To names on
// the other side, where a reply to a remote sender goes, and which route a
// message gives for its sender. Conference 0 is the QWK network's mail:
// there "SYSOP" means the sysop of the receiving system, and a sender on
// another system is answered through an address, not a plain name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::converter {

class ReturnPaths;

/// What a conference-0 To is read against.
struct MailNames {
  /// Inbound: the node sysop's name, for "SYSOP" and the node packet name.
  std::string sysop;
  /// Inbound the node packet name, outbound the host packet name: the
  /// receiving system's own QWK ID, which stands for its sysop.
  std::string ownName;
  /// Outbound: the learnt return paths; none when there are none to use.
  const ReturnPaths* paths = nullptr;
};

/// The To of routed mail for a further system.
inline constexpr std::string_view kNetmailName = "NETMAIL";
/// The longest learnt name and route: their address line, "name@ROUTE"
/// and two line ends, always fits in kLongestLead bytes.
inline constexpr size_t kLongestMailName = 60;
inline constexpr size_t kLongestRoute = 64;
inline constexpr size_t kLongestLead = 128;

/// A name without its trailing blanks and NUL bytes.
std::string_view TrimName(std::string_view name);
/// "SYSOP" in any letter case, blanks or NUL bytes behind.
bool IsSysopName(std::string_view name);
/// The same name but for the letter case of a to z and trailing blanks
/// and NUL bytes.
bool SameName(std::string_view a, std::string_view b);
/// "NETMAIL" in any letter case, blanks or NUL bytes behind.
bool IsNetmail(std::string_view to);

/// What the To of a conference-0 message becomes.
struct MailTo {
  bool changed = false;
  std::string to;        ///< the new To, when changed
  std::string address;   ///< readdressed: "name@DEST" or "name@ROUTE"; else empty
  bool netmail = false;  ///< readdressed as To "NETMAIL", `address` the first line
  bool Readdressed() const { return !address.empty(); }
};

/// The To a conference-0 message gets. Inbound, "SYSOP" and the node
/// packet name become the node sysop's name. Outbound, "SYSOP" stays (the
/// hub gives it to its sysop), the host packet name becomes "SYSOP", a To
/// that holds "@" is kept, and one that names a learnt remote sender is
/// readdressed: "name@DEST" when it fits `width` bytes (0: no limit), else
/// "NETMAIL" with "name@ROUTE" for the text's first line. Any other To is
/// a user of the receiving system and stays.
MailTo DecideMailTo(std::string_view to, bool inbound, const MailNames& names, size_t width);

/// The bytes put in front of the text of a readdressed message: the
/// address line of a NETMAIL, then an empty line. The hub reads the lines
/// in front of a mail's text as its header lines up to an empty one and
/// drops the byte behind them, which a text without that line would lose.
std::string LeadLines(const MailTo& mail);

/// A route of QWK IDs, each one to eight letters, digits, "_" or "-",
/// joined by "/", at most kLongestRoute bytes; its last one does not start
/// with a digit (the hub reads such an address as a number).
bool IsQwkRoute(std::string_view route);
/// The last QWK ID of a route: the sender's own system.
std::string_view RouteDestination(std::string_view route);
/// A name that can be learnt and written as a line: one to
/// kLongestMailName bytes, none a control byte or a QWK line end, no
/// blank first or last.
bool IsLearnableName(std::string_view name);

/// The route an "@VIA:" line at the top of a text gives, upper-cased, past
/// the header lines a hub may write before it ("From:", "To:",
/// "Subject:"); none when there is no such line or its value is no QWK
/// route.
std::optional<std::string> ViaRoute(const uint8_t* text, size_t n, uint8_t lineEnd);

}  // namespace velk::converter
