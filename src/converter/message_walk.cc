// The message walk. The message file is read in large pieces; a message
// that crosses keeps its text where it was read, its header and its closing
// bytes (the closing lines and the blank fill of the last block, over the
// trimmed blanks) are rewritten in place, and the writes go out as ranges
// of that piece, so the text is never copied in user space. Only closing
// bytes that outgrow the message's own blocks are made apart, in an arena.
// Pieces and arenas are used in turn, three of each: while the walk reads
// and rewrites one, the ranges of those before are written on a thread of
// their own.
#include "converter/message_walk.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/dos_text.h"
#include "common/qwk_messages.h"
#include "converter/range_writer.h"
#include "platform/io_buffer.h"

namespace velk::converter {
namespace {

using common::kQwkBlockSize;

constexpr int64_t kBlock = kQwkBlockSize;
// At least the real file's read cache, so a piece is read straight into the
// buffer.
constexpr size_t kPieceBytes = 1 << 20;
// The trimming of trailing blanks looks at most at the last this many
// blocks of a text, as the walk always has.
constexpr int64_t kTrimBlocks = 32;
constexpr size_t kRangesPerWrite = 1024;
constexpr size_t kClosingArena = 64 * 1024;
// Pieces and arenas in turn; the writes from two may still go on.
constexpr size_t kTurns = 3;
constexpr uint8_t kLineEnd = 227;
constexpr std::string_view kMark = " \xFE ";  // blank, 254, blank
constexpr size_t kNameLength = 25;
constexpr std::array<uint8_t, kQwkBlockSize> kBlankBlock = [] {
  std::array<uint8_t, kQwkBlockSize> blanks{};
  blanks.fill(' ');
  return blanks;
}();
constexpr size_t kToOffset = 21;
constexpr size_t kFromOffset = 46;

// Byte 227 followed by "---" anywhere in the bytes. Texts hold far fewer
// "-" than line ends, so the search looks for the dashes.
bool HasTearMark(const uint8_t* p, size_t n) {
  if (n < 4) return false;
  const uint8_t* q = p + 1;
  const uint8_t* last = p + n - 3;  // the last place the dashes can start
  while (q <= last) {
    const void* hit = std::memchr(q, '-', static_cast<size_t>(last - q) + 1);
    if (hit == nullptr) return false;
    q = static_cast<const uint8_t*>(hit);
    if (q[-1] == kLineEnd && q[1] == '-' && q[2] == '-') return true;
    ++q;
  }
  return false;
}

bool IsBlankByte(uint8_t b) { return b == ' ' || b == '\0'; }

// The end of text[from, to) without its trailing blanks, looked at 16 or
// eight bytes at a time: texts end in the blank fill of a block.
// `allSpaces` tells whether every blank taken off was a space (none a NUL
// byte).
size_t TrimBlanks(const uint8_t* text, size_t from, size_t to, bool* allSpaces) {
  constexpr uint64_t kSpaces = 0x2020202020202020;
  bool spaces = true;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i zero = _mm_setzero_si128();
  while (to >= from + 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + to - 16));
    auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    auto blanks = nuls | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, space)));
    if (blanks != 0xFFFF) {
      // Bit i stands for byte i: the highest clear bit is the last byte kept.
      unsigned last = static_cast<unsigned>(std::bit_width(~blanks & 0xFFFFu)) - 1;
      *allSpaces = spaces && (nuls >> (last + 1)) == 0;
      return to - 16 + last + 1;
    }
    spaces = spaces && nuls == 0;
    to -= 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (to >= from + 8) {
      uint64_t word;
      std::memcpy(&word, text + to - 8, 8);
      // Blank and NUL are the bytes that are 0 without bit 5.
      uint64_t marks = word & ~kSpaces;
      if (marks != 0) {
        // The highest marked byte is the last one kept.
        size_t last = static_cast<size_t>(63 - std::countl_zero(marks)) / 8;
        for (size_t i = last + 1; i < 8; ++i) spaces = spaces && text[to - 8 + i] == ' ';
        *allSpaces = spaces;
        return to - 8 + last + 1;
      }
      spaces = spaces && word == kSpaces;
      to -= 8;
    }
  }
  while (to > from && IsBlankByte(text[to - 1])) {
    spaces = spaces && text[to - 1] == ' ';
    --to;
  }
  *allSpaces = spaces;
  return to;
}

// The 25-byte name field holds "SYSOP" in any case, blanks behind.
bool IsSysop(const uint8_t* field) {
  static constexpr char kSysop[] = "SYSOP";
  for (size_t i = 0; i < 5; ++i) {
    uint8_t c = field[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != static_cast<uint8_t>(kSysop[i])) return false;
  }
  for (size_t i = 5; i < kNameLength; ++i) {
    if (!IsBlankByte(field[i])) return false;
  }
  return true;
}

void PutText(uint8_t* field, size_t width, std::string_view text) {
  size_t n = std::min(width, text.size());
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

// A block count, as numeric text from the field's first byte, blank-filled.
void PutCount(uint8_t* field, int64_t value) {
  constexpr size_t kWidth = 6;
  char digits[20];
  size_t n = 0;
  for (uint64_t v = static_cast<uint64_t>(value); n == 0 || v != 0; v /= 10) {
    digits[n++] = static_cast<char>('0' + v % 10);
  }
  for (size_t i = 0; i < kWidth; ++i) field[i] = i < n ? digits[n - 1 - i] : ' ';
}

// Private statuses that rule "C" turns into a plain public blank; every
// other private status becomes "-".
uint8_t PublicStatus(uint8_t status) {
  constexpr std::string_view kToBlank = "*~%!$";
  return kToBlank.find(static_cast<char>(status)) != std::string_view::npos ? ' ' : '-';
}

enum class PrivateRule { kKeep, kRefuse, kMakePublic };

// What the walk tells its observer, held until every write before it is
// known to be made. A failed write is only known once the walk has gone on;
// what it met after handing that write over is never told, so the screen
// and the log of a failed run are those of a walk that stopped at the
// failure.
class HeldReports {
 public:
  explicit HeldReports(WalkObserver& observer) : observer_(observer) {}
  // `after`: the ticket of the last write handed over before it.
  void ConferenceChanged(int16_t conference, const ConferenceTally* left, int64_t after) {
    held_.push_back({after, conference, false, left != nullptr, left ? *left : ConferenceTally{}});
  }
  void NetStatusMissing(int16_t conference, int64_t after) {
    held_.push_back({after, conference, true, false, {}});
  }
  // Tells those after the writes up to `done`, when none of those failed
  // (`firstFailed` 0), and drops for good those after a failed write.
  void Tell(int64_t done, int64_t firstFailed) {
    size_t told = 0;
    for (; told < held_.size() && held_[told].after <= done; ++told) {
      const Report& r = held_[told];
      if (firstFailed != 0 && r.after >= firstFailed) break;
      if (r.netStatusMissing) {
        observer_.NetStatusMissing(r.conference);
      } else {
        observer_.ConferenceChanged(r.conference, r.hasLeft ? &r.left : nullptr);
      }
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(told));
    if (firstFailed != 0) {
      while (!held_.empty() && held_.back().after >= firstFailed) held_.pop_back();
    }
  }

 private:
  struct Report {
    int64_t after;
    int16_t conference;
    bool netStatusMissing;
    bool hasLeft;
    ConferenceTally left;
  };
  WalkObserver& observer_;
  std::vector<Report> held_;
};

class Walk {
 public:
  Walk(platform::File& messages, platform::File& rep, int64_t repEnd, const WalkRules& rules,
       WalkObserver& observer, Fingerprint* whole)
      : messages_(messages),
        rules_(rules),
        reports_(observer),
        whole_(whole),
        conferences_(*rules.conferences),
        firstPosition_(65536, 0),
        writer_(rep) {
    result_.repEnd = repEnd;
    const auto& entries = conferences_.entries;
    // Backward, so the first entry in file order wins.
    for (size_t i = conferences_.ConferenceCount(); i >= 1; --i) {
      int16_t searched = rules.inbound ? entries[i].HostConference : entries[i].NodeConference;
      firstPosition_[static_cast<uint16_t>(searched)] = static_cast<uint32_t>(i);
    }
    size_t longest = rules.defaultTagline.size();
    for (const common::ConferenceEntry& e : entries) {
      longest = std::max({longest, e.NodeConfTagline.size(), e.HostConfTagline.size()});
    }
    // The closing bytes of one message: line ends, marks, "--- VELK ", the
    // version, the tagline and the blank fill of the last block.
    maxClosing_ = 16 + kMark.size() * 2 + rules.version.size() + longest + kQwkBlockSize;
    for (std::vector<uint8_t>& arena : arenas_) arena.resize(kClosingArena + maxClosing_);
    ranges_.reserve(kRangesPerWrite);
  }

  WalkResult Run(int64_t messageDataEnd);

 private:
  void ChangeConference(int16_t k);
  // Rewrites the header in place and queues the message; the text is
  // `textBlocks` blocks behind the header, whose block count field reads
  // `countField`.
  void Emit(uint8_t* header, int64_t textBlocks, int64_t countField);
  void Queue(const uint8_t* data, size_t n);
  // Reads into the next piece in turn, once the writes from it are made:
  // only after a Flush.
  bool Load(int64_t at, size_t need, int64_t limit);
  // Feeds the file's bytes from `hashed_` to `to` to the fingerprint,
  // read through the piece buffer: only when no write is left.
  bool HashUpTo(int64_t to);
  // Hands the queued ranges to the writer, or at the `last` writes them at
  // once, all before done; the arena turns over. What the walk met is told
  // as the writes before it are known to be made.
  bool Flush(bool last = false);
  WalkResult Finish(WalkEnd end) {
    if (!Flush(true) && end == WalkEnd::kDone) end = WalkEnd::kWriteFailed;
    if (end == WalkEnd::kDone && whole_ != nullptr && !HashUpTo(messages_.Size())) {
      end = WalkEnd::kReadFailed;
    }
    result_.end = end;
    if (haveConference_) result_.last = tally_;
    return result_;
  }

  platform::File& messages_;
  const WalkRules& rules_;
  HeldReports reports_;
  Fingerprint* whole_;
  int64_t hashed_ = 0;  // the file's bytes before this went through whole_
  const common::ConferenceMap& conferences_;
  std::vector<uint32_t> firstPosition_;  // by searched number; 0 when none
  WalkResult result_;

  // The conference of the current run.
  bool haveConference_ = false;
  ConferenceTally tally_;
  bool netStatus_ = true;
  PrivateRule privateRule_ = PrivateRule::kKeep;
  uint8_t numberField_[7] = {};
  std::string_view tagline_;
  // The closing lines behind the first line end, for a text without and
  // with a tear line of its own, line end included.
  std::string closingPlain_;
  std::string closingTear_;

  // The piece of the message file walked, pieces_[piece_]: file bytes from
  // pieceStart_, blanks past the end of the file.
  platform::IoBuffer pieces_[kTurns];
  size_t piece_ = 0;
  // The ticket of the last write from each piece and each arena.
  int64_t pieceLastWrite_[kTurns] = {};
  int64_t arenaLastWrite_[kTurns] = {};
  int64_t lastTicket_ = 0;  // of the last write handed over
  int64_t pieceStart_ = 0;
  int64_t pieceEnd_ = 0;

  // Writes not yet made: ranges of the piece and of the closing arena.
  std::vector<platform::ByteRange> ranges_;
  std::vector<uint8_t> arenas_[kTurns];
  size_t arena_ = 0;  // the one filled
  size_t arenaUsed_ = 0;
  size_t maxClosing_ = 0;
  int64_t queued_ = 0;
  // Last, so it is gone, its writes done, before the memory they come from.
  RangeWriter writer_;
};

void Walk::ChangeConference(int16_t k) {
  reports_.ConferenceChanged(k, haveConference_ ? &tally_ : nullptr, lastTicket_);
  haveConference_ = true;
  tally_ = ConferenceTally{k, -1, 0};
  uint32_t found = firstPosition_[static_cast<uint16_t>(k)];
  size_t position = found == 0 ? conferences_.ConferenceCount() + 1 : found;
  netStatus_ = !rules_.inbound || (rules_.netStatus != nullptr &&
                                   rules_.netStatus->IsSet(static_cast<int64_t>(position)));
  if (found == 0) return;
  const common::ConferenceEntry& e = conferences_.entries[found];
  tally_.repConference = rules_.inbound ? e.NodeConference : e.HostConference;
  privateRule_ = e.PrivateRule == "N"   ? PrivateRule::kRefuse
                 : e.PrivateRule == "C" ? PrivateRule::kMakePublic
                                        : PrivateRule::kKeep;
  PutText(numberField_, sizeof numberField_, common::DosNumber(tally_.repConference));
  const std::string& own = rules_.inbound ? e.HostConfTagline : e.NodeConfTagline;
  tagline_ = own.empty() ? std::string_view(rules_.defaultTagline) : std::string_view(own);
  for (bool tear : {false, true}) {
    std::string lines(tear ? kMark : std::string_view("--- "));
    lines += "VELK ";
    lines += rules_.version;
    if (!tagline_.empty()) {
      if (!tear) lines += static_cast<char>(kLineEnd);
      lines += kMark;
      lines += tagline_;
    }
    if (static_cast<uint8_t>(lines.back()) != kLineEnd) lines += static_cast<char>(kLineEnd);
    (tear ? closingTear_ : closingPlain_) = std::move(lines);
  }
}

bool Walk::Load(int64_t at, size_t need, int64_t limit) {
  // No message reaches past `limit`, so nothing past it is read.
  size_t size = std::max(need, static_cast<size_t>(std::clamp<int64_t>(
                                   limit - at, 0, static_cast<int64_t>(kPieceBytes))));
  // The next piece in turn, once the writes from it are made. It grows
  // only for a message longer than a piece, at most the longest a block
  // count can give.
  piece_ = (piece_ + 1) % kTurns;
  writer_.WaitFor(pieceLastWrite_[piece_]);
  pieces_[piece_].Grow(size);
  int64_t got = messages_.ReadAt(at, pieces_[piece_].data(), size);
  if (got < 0) return false;
  // The piece is fed before anything in it is rewritten; pieces follow
  // each other without a gap, a reload overlapping the one before.
  if (whole_ != nullptr && at <= hashed_ && at + got > hashed_) {
    whole_->Update(pieces_[piece_].data() + (hashed_ - at),
                   static_cast<size_t>(at + got - hashed_));
    hashed_ = at + got;
  }
  // Past the end of the file the bytes read as blanks.
  std::memset(pieces_[piece_].data() + got, ' ', size - static_cast<size_t>(got));
  pieceStart_ = at;
  pieceEnd_ = at + static_cast<int64_t>(size);
  return true;
}

bool Walk::HashUpTo(int64_t to) {
  pieces_[piece_].Grow(kPieceBytes);
  pieceStart_ = pieceEnd_ = 0;  // the piece no longer holds what it held
  while (hashed_ < to) {
    size_t size = static_cast<size_t>(std::min<int64_t>(to - hashed_, kPieceBytes));
    int64_t got = messages_.ReadAt(hashed_, pieces_[piece_].data(), size);
    if (got < 0) return false;
    if (got == 0) break;  // the file ends before `to`
    whole_->Update(pieces_[piece_].data(), static_cast<size_t>(got));
    hashed_ += got;
  }
  return true;
}

void Walk::Queue(const uint8_t* data, size_t n) {
  if (n == 0) return;
  if (!ranges_.empty()) {
    platform::ByteRange& back = ranges_.back();
    if (static_cast<const uint8_t*>(back.data) + back.size == data) {
      back.size += n;
      queued_ += static_cast<int64_t>(n);
      return;
    }
  }
  ranges_.push_back({data, n});
  queued_ += static_cast<int64_t>(n);
}

bool Walk::Flush(bool last) {
  // Once a write has failed the writer takes no more (Submit gives no
  // ticket, Write writes nothing), and its first failure says so.
  if (last) {
    // What the walk met before the last ranges is told once the writes
    // before them are made, as it would be had each write been made at
    // once; then the last ranges are written.
    writer_.WaitFor(lastTicket_);
    reports_.Tell(writer_.Done(), writer_.FirstFailed());
    if (!ranges_.empty()) (void)writer_.Write(result_.repEnd, ranges_);
  } else if (!ranges_.empty()) {
    if (int64_t ticket = writer_.Submit(result_.repEnd, ranges_); ticket != 0) {
      lastTicket_ = ticket;
      pieceLastWrite_[piece_] = ticket;
      arenaLastWrite_[arena_] = ticket;
      // The next arena in turn, once the writes from it are made.
      arena_ = (arena_ + 1) % kTurns;
      writer_.WaitFor(arenaLastWrite_[arena_]);
    }
  }
  int64_t firstFailed = writer_.FirstFailed();
  reports_.Tell(writer_.Done(), firstFailed);
  ranges_.clear();
  result_.repEnd += queued_;
  arenaUsed_ = 0;
  queued_ = 0;
  return firstFailed == 0;
}

void Walk::Emit(uint8_t* h, int64_t textBlocks, int64_t countField) {
  const uint8_t tagMark = h[127];
  std::memcpy(h + 1, numberField_, sizeof numberField_);
  uint16_t conference = static_cast<uint16_t>(static_cast<int16_t>(tally_.repConference));
  h[123] = static_cast<uint8_t>(conference & 0xFF);
  h[124] = static_cast<uint8_t>(conference >> 8);
  if (IsSysop(h + kFromOffset)) PutText(h + kFromOffset, kNameLength, rules_.sysopName);
  if (IsSysop(h + kToOffset)) PutText(h + kToOffset, kNameLength, rules_.sysopName);
  if (rules_.switchG) {
    for (uint8_t* name : {h + kFromOffset, h + kToOffset}) {
      if (rules_.inbound && name[0] != '@') {
        std::memmove(name + 1, name, kNameLength - 1);
        name[0] = '@';
      } else if (!rules_.inbound && name[0] == '@') {
        std::memmove(name, name + 1, kNameLength - 1);
        name[kNameLength - 1] = ' ';
      }
    }
  }

  uint8_t* text = h + kBlock;
  size_t textLength = static_cast<size_t>(textBlocks * kBlock);
  size_t kept = textLength;  // text bytes that go out as they are
  size_t closing = 0;        // closing lines and the blank fill behind them
  uint8_t* close = text + kept;
  if (!rules_.switchNT) {
    bool tear = HasTearMark(text, textLength);
    int64_t tailBlocks = textBlocks == 0 ? 0 : (textBlocks - 1) % kTrimBlocks + 1;
    size_t tailStart = textLength - static_cast<size_t>(tailBlocks * kBlock);
    bool allSpaces = false;
    kept = TrimBlanks(text, tailStart, kept, &allSpaces);
    bool lineEnd = kept == tailStart || text[kept - 1] != kLineEnd;
    const std::string* lines = nullptr;
    if (tagMark != '*') {
      lines = tear ? &closingTear_ : &closingPlain_;
      if (!tagline_.empty()) h[127] = '*';
    }
    size_t bare = (lineEnd ? 1 : 0) + (lines != nullptr ? lines->size() : 0);
    size_t used = (kept - tailStart + bare) % kBlock;
    closing = bare + (used != 0 ? kBlock - used : 0);
    // In place, over the trimmed blanks, when the closing bytes fit in the
    // message's own blocks: the message then ends where the next one
    // starts, and both go out as one range. Else they are made apart.
    close = closing <= textLength - kept ? text + kept : arenas_[arena_].data() + arenaUsed_;
    if (lineEnd) close[0] = kLineEnd;
    if (lines != nullptr) std::memcpy(close + (lineEnd ? 1 : 0), lines->data(), lines->size());
    // The blank fill: in place over spaces it is there already; in the
    // arena a whole blank block (a fixed size is a few stores) is copied.
    if (close != text + kept) {
      std::memcpy(close + bare, kBlankBlock.data(), kBlankBlock.size());
    } else if (!allSpaces) {
      std::memset(close + bare, ' ', closing - bare);
    }
  }
  int64_t written = 1 + static_cast<int64_t>((kept + closing) / kBlock);
  if (countField != written) PutCount(h + 116, written);
  if (close == text + kept) {
    Queue(h, kBlock + kept + closing);
  } else {
    Queue(h, kBlock + kept);
    Queue(close, closing);
    arenaUsed_ += closing;
  }
}

WalkResult Walk::Run(int64_t messageDataEnd) {
  // A count may reach the end of the data or of the file's last block, no
  // further: beyond both lie bytes no message owns.
  int64_t length = messages_.Size();
  int64_t fileEnd = (length + kBlock - 1) / kBlock * kBlock;
  int64_t limit = std::max(messageDataEnd, fileEnd);
  // Block 1 is never part of a message, but it is part of the fingerprint:
  // the first piece then starts there. (Read on its own, it would be a
  // small read, which the file serves from a read cache it fills, and every
  // piece behind would be copied out of that cache.)
  if (whole_ != nullptr && !Load(0, kBlock, limit)) return Finish(WalkEnd::kReadFailed);
  int64_t at = kBlock;  // block 2
  while (at + 1 < messageDataEnd) {
    if (at + kBlock > pieceEnd_ || at < pieceStart_) {
      if (!Flush()) return Finish(WalkEnd::kWriteFailed);
      if (!Load(at, kBlock, limit)) return Finish(WalkEnd::kReadFailed);
    }
    uint8_t* h = pieces_[piece_].data() + (at - pieceStart_);
    int64_t countField = common::ReadNumericField(h + 116, 6);
    int64_t count = common::Low16(countField);
    if (count < 1 || at + count * kBlock > limit) {
      result_.damagedNumber = common::ReadNumericField(h + 1, 7);
      result_.damagedBlock = at / kBlock + 1;
      result_.damagedCount = count;
      return Finish(WalkEnd::kDamaged);
    }
    int64_t next = at + count * kBlock;
    if (next > pieceEnd_) {
      if (!Flush()) return Finish(WalkEnd::kWriteFailed);
      if (!Load(at, static_cast<size_t>(count * kBlock), limit))
        return Finish(WalkEnd::kReadFailed);
      h = pieces_[piece_].data();
    }
    int16_t raw = static_cast<int16_t>(static_cast<uint16_t>(h[123] | (h[124] << 8)));
    int16_t k = static_cast<int16_t>(raw % 8192);  // C++ truncates toward zero
    if (!haveConference_ || k != tally_.qwkConference) ChangeConference(k);

    bool pass = true;
    if (!netStatus_) {
      reports_.NetStatusMissing(k, lastTicket_);
      pass = false;
    } else if (tally_.repConference == -1) {
      pass = false;
    } else if (common::IsPrivateStatus(h[0])) {
      if (privateRule_ == PrivateRule::kRefuse) {
        pass = false;
      } else if (privateRule_ == PrivateRule::kMakePublic) {
        h[0] = PublicStatus(h[0]);
      }
    }
    if (pass) {
      if (ranges_.size() + 2 > kRangesPerWrite ||
          arenaUsed_ + maxClosing_ > arenas_[arena_].size()) {
        if (!Flush()) return Finish(WalkEnd::kWriteFailed);
      }
      Emit(h, count - 1, countField);
      ++tally_.messages;
      ++result_.total;
    }
    at = next;
  }
  return Finish(WalkEnd::kDone);
}

}  // namespace

WalkResult WalkMessages(platform::File& messages, int64_t messageDataEnd, platform::File& rep,
                        int64_t repEnd, const WalkRules& rules, WalkObserver& observer,
                        Fingerprint* whole) {
  Walk walk(messages, rep, repEnd, rules, observer, whole);
  return walk.Run(messageDataEnd);
}

}  // namespace velk::converter
