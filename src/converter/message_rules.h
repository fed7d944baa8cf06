// The rules of one message on its way into a REP message file, as pure
// functions: which messages cross, how the header of one that crosses is
// rewritten, and how its text is closed. No file, thread or buffer of the
// walk is seen here; the message walk calls these for every message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/qwk_messages.h"
#include "common/qwk_net_status.h"
#include "converter/mail_rules.h"

namespace velk::converter {

/// What decides the fate and the new form of each message.
struct WalkRules {
  bool inbound = true;         ///< host packet to node REP; else node packet to host REP
  bool switchG = false;        ///< "@" in front of both names inbound, taken off outbound
  bool switchNT = false;       ///< no closing lines, no tagline
  std::string sysopName;       ///< put in for the name "SYSOP"
  std::string version;         ///< behind "VELK " in the closing line
  std::string defaultTagline;  ///< for conferences without a tagline of their own
  const common::ConferenceMap* conferences = nullptr;
  /// Inbound only: flag k for the k-th conference line.
  const common::NetStatusTable* netStatus = nullptr;
  /// The messages whose text is UTF-8 (their extended header says so): the
  /// offsets from 0 of their header blocks in the message file walked, the
  /// same numbers that name their sections, ascending, each once. Their
  /// line end is LF, and their closing lines are written in UTF-8. Empty:
  /// every message is code page 437. The list must outlive the walk.
  std::span<const int64_t> utf8Messages;
  /// What the To of mail in conference 0 is read against.
  MailNames mail;
};

/// The line end of a QWK text, and of a UTF-8 one.
inline constexpr uint8_t kQwkLineEnd = 227;
inline constexpr uint8_t kUtf8LineEnd = '\n';

enum class PrivateRule { kKeep, kRefuse, kMakePublic };

/// Why a message does not cross, or that it does.
enum class Fate {
  kCrosses,
  kNoConference,    ///< its conference has no conference line
  kNoNetStatus,     ///< inbound, the host gave its conference no net status
  kPrivateRefused,  ///< private, and its conference's rule is "N"
  kVote,            ///< a vote (status "V", one block), not a message
  kNetmail,         ///< inbound mail To "NETMAIL": routed for a further system
};
inline constexpr int kFates = 6;

/// What the messages of one conference get.
struct ConferencePlan {
  int16_t qwkConference = 0;
  int64_t repConference = -1;  ///< -1 when the conference has no line
  bool netStatus = true;
  PrivateRule privateRule = PrivateRule::kKeep;
  /// Conference 0 on both sides: the QWK network's mail, whose To names a
  /// person on the receiving system.
  bool mail = false;
  /// The REP conference as the header's number field holds it.
  uint8_t numberField[common::MessageHeader::kNumberWidth] = {};
  std::string_view tagline;  ///< the conference's own, or the default one
  /// The closing lines behind the text's last line end, line end included:
  /// for a text without a tear line of its own, and for one with.
  std::string closingPlain;
  std::string closingTear;
  /// The same for a UTF-8 text: LF line ends, the text in UTF-8. Made only
  /// when the rules name UTF-8 messages.
  std::string closingPlainUtf8;
  std::string closingTearUtf8;
};

/// The conference lines looked up by the number a message carries: the
/// host column inbound, the node column outbound; the first line wins.
class ConferencePlans {
 public:
  /// `rules` must outlive the plans it makes.
  explicit ConferencePlans(const WalkRules& rules);
  ConferencePlan Plan(int16_t conference) const;
  /// The longest closing a message of any conference can get, its blank
  /// fill included.
  size_t LongestClosing() const { return longestClosing_; }

 private:
  std::string Closing(std::string_view tagline, bool tear, bool utf8) const;

  const WalkRules& rules_;
  // The searched numbers and the position of each one's first line.
  std::vector<std::pair<uint16_t, uint32_t>> firstPosition_;
  size_t longestClosing_ = 0;
};

/// True when the first conference line of conference 0 (the host column
/// inbound, the node column outbound) pairs it with conference 0.
bool MailPaired(const common::ConferenceMap& map, bool inbound);

/// Whether a message of status `status` and block count `blocks` in a
/// conference of `plan` crosses; `netmail`: inbound mail To "NETMAIL".
Fate DecideFate(const ConferencePlan& plan, uint8_t status, int64_t blocks, bool netmail = false);

/// The public status rule "C" gives a private one: "*~%!$" become a blank,
/// every other private status "-".
uint8_t PublicStatus(uint8_t status);

/// Rewrites the header of a message that crosses, in place: the REP
/// conference in the number field and at offsets 123-124, the sysop's name
/// for "SYSOP", "@" per /G, and a public status under rule "C"; in mail,
/// the To as DecideMailTo gives it (outbound after /G's mark is taken
/// off), which is returned. The tag mark and the block count are the
/// closing's.
MailTo RewriteHeader(common::HeaderView header, const ConferencePlan& plan, const WalkRules& rules);

/// A whole name (a long To or Sender kept beside the header) under the
/// rules RewriteHeader gives the 25-byte fields: the sysop's name for
/// "SYSOP", "@" per /G; a `to` in `mail` as DecideMailTo gives it, without
/// a limit on its length.
std::string RewriteName(std::string_view name, const WalkRules& rules, bool to = false,
                        bool mail = false);

/// True when the 25-byte name is "SYSOP" in any letter case, blanks or NUL
/// bytes behind.
bool IsSysop(std::span<const uint8_t, common::MessageHeader::kNameWidth> name);

/// True when the line end (byte 227, or LF in a UTF-8 text) followed by
/// "---" stands anywhere in the bytes.
bool HasTearMark(const uint8_t* text, size_t n, uint8_t lineEnd = kQwkLineEnd);

/// The end of text[from, to) without its trailing blanks and NUL bytes;
/// `*allSpaces` tells whether every byte taken off was a blank.
size_t TrimBlanks(const uint8_t* text, size_t from, size_t to, bool* allSpaces);

/// How a text of `textBlocks` blocks is closed: what of it is kept and the
/// closing bytes behind (a line end, the closing lines, the blank fill of
/// the last block).
struct TextClosing {
  size_t lead = 0;                     ///< bytes put in front of the text
  size_t kept = 0;                     ///< text bytes that go out as they are
  bool lineEnd = false;                ///< a line end comes first
  const std::string* lines = nullptr;  ///< the closing lines, none when tagged
  size_t bare = 0;                     ///< line end and lines
  size_t closing = 0;                  ///< bare and the blank fill
  bool allSpaces = false;              ///< the bytes trimmed off were blanks only
  bool tags = false;                   ///< the header's tag mark becomes "*"
  uint8_t lineEndByte = kQwkLineEnd;   ///< LF for a UTF-8 text
  int64_t Blocks() const { return 1 + static_cast<int64_t>((lead + kept + closing) / 128); }
};

/// The closing of a text (`textBlocks` blocks at `text`) whose header had
/// tag mark `tagMark`, for a conference of `plan`. With /NT the text stays
/// whole and gets nothing. Only the last 32 blocks are trimmed. A `utf8`
/// text is tested for its tear line and its last line end with LF, and
/// gets the plan's UTF-8 closing lines. `lead` bytes put in front of the
/// text count towards the blank fill of the last block (with /NT too).
TextClosing CloseText(const uint8_t* text, int64_t textBlocks, uint8_t tagMark,
                      const ConferencePlan& plan, bool switchNT, bool utf8 = false,
                      size_t lead = 0);

/// Writes the closing's bare bytes at `out` and, unless `fillThere` (the
/// blanks of the text lie there already), its blank fill behind.
void WriteClosing(uint8_t* out, const TextClosing& closing, bool fillThere);

}  // namespace velk::converter
