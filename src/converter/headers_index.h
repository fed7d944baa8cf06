// The index of a HEADERS.DAT: where in the file each message's section
// lies, keyed by the offset of the message's header in its message file.
// The file is read once, in pieces of any size; the index holds a few
// numbers per section and never the text, so its memory follows the
// number of sections, not the file's size. The lines themselves are read
// again, one section at a time, when a section is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk.h"

namespace velk::converter {

/// One section: the bytes of its lines, from the line behind its name to
/// the next section's name or the end of the file.
struct HeaderSection {
  int64_t offset = 0;  ///< the message header's offset its name gives
  int64_t start = 0;   ///< file offset of its first line
  int64_t end = 0;     ///< file offset past its last line
  bool utf8 = false;   ///< its first Utf8 line is true
};

struct HeadersIndex {
  /// By offset, one per offset: the last one the file gives.
  std::vector<HeaderSection> sections;
  /// Offsets given by more than one section, in the order the later ones
  /// were met (an offset given three times is here twice).
  std::vector<int64_t> replaced;
  /// Sections whose names are no hex number: skipped with their lines.
  int64_t unnamed = 0;

  /// The section of the message at `offset`, or null.
  const HeaderSection* Find(int64_t offset) const;

 private:
  mutable size_t next_ = 0;  // behind the last one found
};

/// Builds the index from the file's bytes, given in order in pieces of any
/// size. Only a line's first bytes are kept while it is read, so a long
/// line costs nothing.
class HeadersIndexer {
 public:
  void Feed(const uint8_t* data, size_t n);
  /// The index of everything fed; the indexer is spent.
  HeadersIndex Finish();

 private:
  void LineDone();

  // The longest line start kept: enough for any section name that is an
  // offset and any Utf8 line that says true.
  static constexpr size_t kHeadBytes = 80;
  int64_t position_ = 0;   // bytes fed so far
  int64_t lineStart_ = 0;  // file offset of the current line
  std::string head_;       // its first bytes, at most kHeadBytes
  bool skipping_ = false;  // the current line matters not: none of it is kept
  bool inSection_ = false;
  bool named_ = false;     // the current section's name is an offset
  bool utf8Seen_ = false;  // the current section's Utf8 line was met
  HeaderSection current_;
  std::vector<HeaderSection> found_;  // in file order
  HeadersIndex index_;
};

/// Indexes a whole file, read in pieces through the file; false when a
/// read fails.
bool IndexHeadersFile(platform::File& file, HeadersIndex* index);

/// The section name a message at `offset` gets: lower-case hex, no
/// leading zeros, in brackets.
std::string SectionName(int64_t offset);

/// The offset a section name (the text between "[" and the last "]")
/// stands for: hex digits in either case, blanks around them, leading
/// zeros allowed; -1 when it is none.
int64_t ParseSectionName(std::string_view name);

/// The lines of a text in turn, each without its LF and a CR before it;
/// a last line without an LF counts, an empty text has none.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view* line) {
    if (at_ >= text_.size()) return false;
    size_t lf = text_.find('\n', at_);
    size_t stop = lf == std::string_view::npos ? text_.size() : lf;
    *line = text_.substr(at_, stop - at_);
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    at_ = stop + 1;
    return true;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

/// One line of a section, without its line end, as the hubs' reader
/// splits it.
struct SectionLine {
  enum Kind {
    kBlank,    ///< nothing but blanks
    kComment,  ///< ";" or "!" first: never carried
    kName,     ///< "[" first: a section's name
    kKey,      ///< a key, then ":" or "=" (whichever comes first), then the value
    kOther,    ///< none of these: no separator
  };
  Kind kind = kBlank;
  std::string_view key;    ///< blanks around it cut
  char separator = 0;      ///< ':' or '='
  size_t valueAt = 0;      ///< where the value starts in the line, blanks skipped
  std::string_view value;  ///< ":" literal (the line end cut), "=" blanks cut
};
SectionLine SplitLine(std::string_view line);

/// True when `a` and `b` are the same but for the letter case of a to z,
/// as keys are compared.
bool SameKey(std::string_view a, std::string_view b);

/// True when a boolean value reads true, as the hubs' reader takes it:
/// "true", "yes", "on" in any letter case, or a number other than 0.
bool ReadsTrue(std::string_view value);

}  // namespace velk::converter
