// The sections a REP's HEADERS.DAT gets: one per message of its message
// file, keyed by the message header's offset there. A message carries the
// lines of its source section, rewritten where the REP's side needs it;
// one without gets a small section made from its header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/headers_index.h"
#include "converter/message_rules.h"
#include "converter/return_paths.h"
#include "platform/disk.h"

namespace velk::converter {

/// The longest section carried; a longer one is replaced by one made from
/// the header, as no hub writes one nearly that long.
inline constexpr int64_t kLongestSection = 1 << 20;

/// The 25-byte fields of a header as a section gives them: trailing blanks
/// and NUL bytes cut.
struct HeaderNames {
  std::string_view to, from, subject;
};
HeaderNames NamesOf(const uint8_t* header);

/// Lines a section gets where it has no line of their key: outbound, what
/// the hub needs to know a message sent twice and when it was written.
struct AddedLines {
  std::string messageId;    ///< the Message-ID value; empty for none
  std::string whenWritten;  ///< the WhenWritten value; empty for none
};

/// Appends the section made from a header: Utf8 false, To, Sender and
/// Subject from its fields, then `added` when given, the conference last;
/// CR LF line ends, a blank line behind.
void AppendMadeSection(std::string* out, int64_t repOffset, const HeaderNames& names,
                       int64_t conference, const AddedLines* added = nullptr);

/// Appends the rewritten `lines` of a source section (its bytes behind the
/// name) for a message at `repOffset`: the first Utf8 line first ("Utf8 =
/// false" when there is none), the rest in their order and byte for byte
/// but for To, Sender and From (written as Sender), whose whole values get
/// the name rules; no comment, blank or Conference line; outbound no
/// SenderNetAddr; the lines of `added` whose keys the section lacks;
/// "Conference: " and `repConference` last. False, and nothing appended,
/// when the section's Conference is not `sourceConference`.
bool AppendCarriedSection(std::string* out, int64_t repOffset, std::string_view lines,
                          int16_t sourceConference, int64_t repConference, const WalkRules& rules,
                          const AddedLines* added = nullptr);

/// What a source section says of its sender: Sender (or From) and
/// SenderNetAddr, the first of each.
SectionSender SenderOfSection(int64_t offset, std::string_view lines);

/// Writes the sections of a REP's HEADERS.DAT from `at` in `out`, in
/// message file order, through a buffer; reads the source sections from
/// `source` as `index` places them.
class SectionWriter {
 public:
  /// `source` and `index` are null when the packet has no HEADERS.DAT.
  /// `lineEndFirst`: the file's last line has no line end yet.
  SectionWriter(platform::File* source, const HeadersIndex* index, platform::File& out, int64_t at,
                bool lineEndFirst, const WalkRules& rules);

  /// The section of a message in the REP's message file before this run.
  void Earlier(int64_t repOffset, const uint8_t* header);
  /// The section of a message that crosses, from its source section, with
  /// `added` where it lacks those keys.
  void Crossed(int64_t sourceOffset, int64_t repOffset, int16_t sourceConference,
               int64_t repConference, const uint8_t* header, const AddedLines* added = nullptr);
  /// A section made elsewhere (a control message's), as it stands.
  void Append(std::string_view section);
  /// Writes what is buffered; false when a write failed.
  bool Finish();

  int64_t carried() const { return carried_; }
  int64_t made() const { return made_; }
  int64_t earlier() const { return earlier_; }
  /// Source sections for offsets of no crossing message.
  int64_t dropped() const;
  bool readFailed() const { return readFailed_; }
  bool writeFailed() const { return writeFailed_; }
  /// Source offsets whose section was replaced by one made from the
  /// header: its Conference was not its message's, or it was too long.
  const std::vector<int64_t>& mismatched() const { return mismatched_; }
  const std::vector<int64_t>& tooLong() const { return tooLong_; }
  /// Inbound: what the carried sections of mail in conference 0 said of
  /// their senders, in file order.
  const std::vector<SectionSender>& senders() const { return senders_; }

 private:
  void Flush(bool always);

  platform::File* source_;
  const HeadersIndex* index_;
  platform::File& out_;
  int64_t at_;
  const WalkRules& rules_;
  std::string buffer_;
  std::string section_;  // the source section being carried
  int64_t carried_ = 0, made_ = 0, earlier_ = 0, used_ = 0;
  bool readFailed_ = false, writeFailed_ = false;
  std::vector<int64_t> mismatched_, tooLong_;
  std::vector<SectionSender> senders_;
};

}  // namespace velk::converter
