// The message walk's loop. The message file is read in large pieces; a
// message that crosses keeps its text where it was read, its header and its
// closing bytes (the closing lines and the blank fill of the last block,
// over the trimmed blanks) are rewritten in place, and the writes go out as
// ranges of that piece, so the text is never copied in user space. Only
// closing bytes that outgrow the message's own blocks are made apart, in
// the arena of the batch. Pieces and batches are used in turn, three of
// each: while the walk reads and rewrites one, the writer may still write
// the two before. What each message gets is decided by the message rules.
#include "converter/message_walk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/qwk_messages.h"
#include "converter/held_reports.h"
#include "platform/io_buffer.h"

namespace velk::converter {

using common::Fingerprint;
namespace {

using common::kQwkBlockSize;

constexpr int64_t kBlock = kQwkBlockSize;
// At least the real file's read cache, so a piece is read straight into the
// buffer.
constexpr size_t kPieceBytes = 1 << 20;
constexpr size_t kRangesPerWrite = 1024;
constexpr size_t kClosingArena = 64 * 1024;
// Pieces and batches in turn; the writes from two may still go on.
constexpr size_t kTurns = 3;

// A piece of the message file: its bytes from `start` (blanks past the end
// of the file) to `end`, and the ticket of the last write from it.
struct Piece {
  platform::IoBuffer bytes;
  int64_t start = 0;
  int64_t end = 0;
  int64_t lastWrite = 0;
};

// The writes of one batch: ranges of pieces and of its own arena, where
// closing bytes that did not fit in place are made; the ticket of its write.
struct Batch {
  std::vector<platform::ByteRange> ranges;
  platform::IoBuffer arena;  // not zeroed: most runs use little of it, a small one none
  size_t arenaUsed = 0;
  int64_t bytes = 0;  // queued in `ranges`
  int64_t lastWrite = 0;
};

class Walk {
 public:
  Walk(platform::File& messages, BatchWriter& writer, int64_t repEnd, const WalkRules& rules,
       WalkObserver& observer, Fingerprint* whole)
      : messages_(messages),
        writer_(writer),
        rules_(rules),
        plans_(rules),
        reports_(observer),
        observer_(observer),
        whole_(whole) {
    result_.repEnd = repEnd;
    for (Batch& batch : batches_)
      batch.arena.Grow(kClosingArena + plans_.LongestClosing() + kLongestLead);
    batches_[0].ranges.reserve(kRangesPerWrite);
  }

  WalkResult Run(int64_t messageDataEnd);

 private:
  Piece& piece() { return pieces_[piece_]; }
  Batch& batch() { return batches_[batch_]; }
  void ChangeConference(int16_t k);
  // Rewrites the message at `header` in place and queues it; its text is
  // `textBlocks` blocks behind the header, which lies at `at` in the file,
  // in UTF-8 when `utf8`.
  void Emit(uint8_t* header, int64_t textBlocks, int64_t at, bool utf8);
  // Whether the message whose header block starts at `at` is UTF-8; asked
  // for each message in file order.
  bool IsUtf8(int64_t at);
  void Queue(const uint8_t* data, size_t n);
  // Reads into the next piece in turn, once the writes from it are made:
  // only after a Flush.
  bool Load(int64_t at, size_t need, int64_t limit);
  // Feeds the file's bytes from `hashed_` to `to` to the fingerprint,
  // read through the piece buffer: only when no write is left.
  bool HashUpTo(int64_t to);
  // Hands the batch to the writer, or at the `last` writes it at once, all
  // before done; the next batch in turn follows. What the walk met is told
  // as the writes before it are known to be made.
  bool Flush(bool last = false);
  WalkResult Finish(WalkEnd end);

  platform::File& messages_;
  BatchWriter& writer_;
  const WalkRules& rules_;
  const ConferencePlans plans_;
  HeldReports reports_;
  WalkObserver& observer_;  // told of each crossing message at once
  Fingerprint* whole_;
  int64_t hashed_ = 0;   // the file's bytes before this went through whole_
  size_t utf8Next_ = 0;  // the first of rules_.utf8Messages not behind the walk
  WalkResult result_;

  // The conference of the current run.
  bool haveConference_ = false;
  ConferenceTally tally_;
  ConferencePlan plan_;

  Piece pieces_[kTurns];
  size_t piece_ = 0;
  Batch batches_[kTurns];
  size_t batch_ = 0;
  int64_t lastTicket_ = 0;  // of the last write handed over
};

void Walk::ChangeConference(int16_t k) {
  reports_.ConferenceChanged(k, haveConference_ ? &tally_ : nullptr, lastTicket_);
  haveConference_ = true;
  plan_ = plans_.Plan(k);
  tally_ = ConferenceTally{};
  tally_.qwkConference = k;
  tally_.repConference = plan_.repConference;
}

bool Walk::Load(int64_t at, size_t need, int64_t limit) {
  // No message reaches past `limit`, so nothing past it is read.
  size_t size = std::max(need, static_cast<size_t>(std::clamp<int64_t>(
                                   limit - at, 0, static_cast<int64_t>(kPieceBytes))));
  // The next piece in turn, once the writes from it are made. It grows
  // only for a message longer than a piece, at most the longest a block
  // count can give.
  piece_ = (piece_ + 1) % kTurns;
  Piece& p = piece();
  writer_.WaitFor(p.lastWrite);
  p.bytes.Grow(size);
  int64_t got = messages_.ReadAt(at, p.bytes.data(), size);
  if (got < 0) return false;
  // The piece is fed before anything in it is rewritten; pieces follow
  // each other without a gap, a reload overlapping the one before.
  if (whole_ != nullptr && at <= hashed_ && at + got > hashed_) {
    whole_->Update(p.bytes.data() + (hashed_ - at), static_cast<size_t>(at + got - hashed_));
    hashed_ = at + got;
  }
  // Past the end of the file the bytes read as blanks.
  std::memset(p.bytes.data() + got, ' ', size - static_cast<size_t>(got));
  p.start = at;
  p.end = at + static_cast<int64_t>(size);
  return true;
}

bool Walk::HashUpTo(int64_t to) {
  Piece& p = piece();
  if (hashed_ >= to) return true;
  // No larger than what is left to read: a small file's piece is small.
  p.bytes.Grow(static_cast<size_t>(std::min<int64_t>(to - hashed_, kPieceBytes)));
  p.start = p.end = 0;  // the piece no longer holds what it held
  while (hashed_ < to) {
    size_t size = static_cast<size_t>(std::min<int64_t>(to - hashed_, p.bytes.size()));
    int64_t got = messages_.ReadAt(hashed_, p.bytes.data(), size);
    if (got < 0) return false;
    if (got == 0) break;  // the file ends before `to`
    whole_->Update(p.bytes.data(), static_cast<size_t>(got));
    hashed_ += got;
  }
  return true;
}

void Walk::Queue(const uint8_t* data, size_t n) {
  if (n == 0) return;
  std::vector<platform::ByteRange>& ranges = batch().ranges;
  batch().bytes += static_cast<int64_t>(n);
  if (!ranges.empty()) {
    platform::ByteRange& back = ranges.back();
    if (static_cast<const uint8_t*>(back.data) + back.size == data) {
      back.size += n;
      return;
    }
  }
  ranges.push_back({data, n});
}

bool Walk::Flush(bool last) {
  Batch& b = batch();
  // Once a write has failed the writer takes no more (Submit gives no
  // ticket, Write writes nothing), and its first failure says so.
  if (last) {
    // What the walk met before the last ranges is told once the writes
    // before them are made, as it would be had each write been made at
    // once; then the last ranges are written.
    writer_.WaitFor(lastTicket_);
    reports_.Tell(writer_.Done(), writer_.FirstFailed());
    if (!b.ranges.empty()) (void)writer_.Write(result_.repEnd, b.ranges);
  } else if (!b.ranges.empty()) {
    if (int64_t ticket = writer_.Submit(result_.repEnd, b.ranges); ticket != 0) {
      lastTicket_ = ticket;
      piece().lastWrite = ticket;
      b.lastWrite = ticket;
      // The next batch in turn, once the writes from it are made.
      batch_ = (batch_ + 1) % kTurns;
      writer_.WaitFor(batch().lastWrite);
    }
  }
  int64_t firstFailed = writer_.FirstFailed();
  reports_.Tell(writer_.Done(), firstFailed);
  result_.repEnd += b.bytes;
  b.ranges.clear();
  b.bytes = 0;
  b.arenaUsed = 0;
  batch().arenaUsed = 0;
  return firstFailed == 0;
}

WalkResult Walk::Finish(WalkEnd end) {
  if (!Flush(true) && end == WalkEnd::kDone) end = WalkEnd::kWriteFailed;
  if (end == WalkEnd::kDone && whole_ != nullptr && !HashUpTo(messages_.Size())) {
    end = WalkEnd::kReadFailed;
  }
  result_.end = end;
  if (haveConference_) result_.last = tally_;
  return result_;
}

bool Walk::IsUtf8(int64_t at) {
  const std::span<const int64_t> utf8 = rules_.utf8Messages;
  while (utf8Next_ < utf8.size() && utf8[utf8Next_] < at) ++utf8Next_;
  return utf8Next_ < utf8.size() && utf8[utf8Next_] == at;
}

void Walk::Emit(uint8_t* h, int64_t textBlocks, int64_t at, bool utf8) {
  common::HeaderView header(h);
  const int16_t sourceConference = header.Conference();
  const uint8_t tagMark = header.TagMark();
  const int64_t countField = header.BlockCountField();
  const size_t textLength = static_cast<size_t>(textBlocks * kBlock);
  uint8_t* text = h + kBlock;
  // Inbound mail tells of its sender before the header is rewritten.
  std::string sender, via;
  if (plan_.mail && rules_.inbound) {
    auto from = header.FromBytes();
    sender = TrimName({reinterpret_cast<const char*>(from.data()), from.size()});
    via = ViaRoute(text, textLength, utf8 ? kUtf8LineEnd : kQwkLineEnd).value_or("");
  }
  const MailTo mail = RewriteHeader(header, plan_, rules_);
  const std::string lead = mail.Readdressed() ? LeadLines(mail) : std::string();
  TextClosing c = CloseText(text, textBlocks, tagMark, plan_, rules_.switchNT, utf8, lead.size());
  if (c.tags) header.SetTagMark('*');
  // In place, over the trimmed blanks, when the closing bytes fit in the
  // message's own blocks and nothing goes in front of the text: the
  // message then ends where the next one starts, and both go out as one
  // range. Else they are made apart.
  const bool inPlace = lead.empty() && c.closing <= textLength - c.kept;
  uint8_t* apart = batch().arena.data() + batch().arenaUsed;
  if (!lead.empty()) std::memcpy(apart, lead.data(), lead.size());
  uint8_t* close = inPlace ? text + c.kept : apart + lead.size();
  if (c.closing > 0) WriteClosing(close, c, inPlace);
  if (countField != c.Blocks()) header.SetBlockCount(c.Blocks());
  observer_.MessageCrossed({at, result_.repEnd + batch().bytes, sourceConference,
                            plan_.repConference, h, text, c.kept, plan_.mail, sender, via,
                            mail.Readdressed() ? &mail : nullptr});
  if (inPlace) {
    Queue(h, kBlock + c.kept + c.closing);
  } else if (lead.empty()) {
    Queue(h, kBlock + c.kept);
    Queue(close, c.closing);
    batch().arenaUsed += c.closing;
  } else {
    Queue(h, kBlock);
    Queue(apart, lead.size());
    Queue(text, c.kept);
    Queue(close, c.closing);
    batch().arenaUsed += lead.size() + c.closing;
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
    if (at + kBlock > piece().end || at < piece().start) {
      if (!Flush()) return Finish(WalkEnd::kWriteFailed);
      if (!Load(at, kBlock, limit)) return Finish(WalkEnd::kReadFailed);
    }
    uint8_t* h = piece().bytes.data() + (at - piece().start);
    int64_t count = common::HeaderView(h).BlockCount();
    if (count < 1 || at + count * kBlock > limit) {
      result_.damagedNumber = common::HeaderView(h).NumberField();
      result_.damagedBlock = at / kBlock + 1;
      result_.damagedCount = count;
      return Finish(WalkEnd::kDamaged);
    }
    int64_t next = at + count * kBlock;
    if (next > piece().end) {
      if (!Flush()) return Finish(WalkEnd::kWriteFailed);
      if (!Load(at, static_cast<size_t>(count * kBlock), limit)) {
        return Finish(WalkEnd::kReadFailed);
      }
      h = piece().bytes.data();
    }
    common::HeaderView header(h);
    int16_t k = header.Conference();
    if (!haveConference_ || k != tally_.qwkConference) ChangeConference(k);
    bool netmail = false;
    if (plan_.mail && rules_.inbound) {
      auto to = header.ToBytes();
      netmail = IsNetmail({reinterpret_cast<const char*>(to.data()), to.size()});
    }
    Fate fate = DecideFate(plan_, header.Status(), count, netmail);
    if (fate == Fate::kNoNetStatus) reports_.NetStatusMissing(k, lastTicket_);
    if (fate != Fate::kCrosses) {
      ++tally_.heldBack[static_cast<int>(fate)];
    } else {
      // A readdressed message takes four ranges, any other two.
      if (batch().ranges.size() + (plan_.mail ? 4 : 2) > kRangesPerWrite ||
          batch().arenaUsed + plans_.LongestClosing() + kLongestLead > batch().arena.size()) {
        if (!Flush()) return Finish(WalkEnd::kWriteFailed);
      }
      Emit(h, count - 1, at, IsUtf8(at));
      ++tally_.messages;
      ++result_.total;
    }
    at = next;
  }
  return Finish(WalkEnd::kDone);
}

}  // namespace

WalkResult WalkMessages(platform::File& messages, int64_t messageDataEnd, BatchWriter& writer,
                        int64_t repEnd, const WalkRules& rules, WalkObserver& observer,
                        Fingerprint* whole) {
  Walk walk(messages, writer, repEnd, rules, observer, whole);
  return walk.Run(messageDataEnd);
}

}  // namespace velk::converter
