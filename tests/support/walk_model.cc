/*
 * Runs a message file held in memory through the converter's rules for single messages, and
 * collects the REP bytes, the observer's reports and the walk's result. For each message the model
 * frames a copy, opens a new tally when the conference changes, and asks for the message's fate;
 * one that crosses has its header rewritten and its text closed. A walk's callbacks land in
 * ReportLog as the same report values, so both lists can be compared entry by entry or as printed
 * lines.
 */
#include "support/walk_model.h"

#include <algorithm>
#include <cstring>

#include "common/qwk_messages.h"

namespace velk::test_support {

using converter::ConferenceTally;

bool SameTally(const ConferenceTally& a, const ConferenceTally& b) {
  return a.qwkConference == b.qwkConference && a.repConference == b.repConference &&
         a.messages == b.messages &&
         std::equal(std::begin(a.heldBack), std::end(a.heldBack), std::begin(b.heldBack));
}

std::string TallyText(const ConferenceTally& t) {
  return std::to_string(t.qwkConference) + " as " + std::to_string(t.repConference) + ": " +
         std::to_string(t.messages);
}

bool WalkReport::operator==(const WalkReport& other) const {
  if (netStatusMissing != other.netStatusMissing || conference != other.conference ||
      left.has_value() != other.left.has_value()) {
    return false;
  }
  // By here both sides hold a tally or neither does, so testing one is enough before both are
  // dereferenced.
  return !left || SameTally(*left, *other.left);
}

std::string WalkReport::Line() const {
  if (netStatusMissing) return "no net status " + std::to_string(conference);
  std::string line = "enter " + std::to_string(conference);
  if (left) line += ", left " + TallyText(*left);
  return line;
}

void ReportLog::ConferenceChanged(int16_t conference, const ConferenceTally* left) {
  WalkReport r;
  r.conference = conference;
  if (left != nullptr) r.left = *left;
  reports.push_back(r);
}

void ReportLog::NetStatusMissing(int16_t conference) {
  WalkReport r;
  r.netStatusMissing = true;
  r.conference = conference;
  reports.push_back(r);
}

std::vector<std::string> ReportLog::Lines() const {
  std::vector<std::string> lines;
  for (const WalkReport& r : reports) lines.push_back(r.Line());
  return lines;
}

ModelWalk WalkByThePlainRules(std::string_view messages, int64_t messageDataEnd, int64_t repEnd,
                              const converter::WalkRules& rules) {
  constexpr int64_t kBlock = common::kQwkBlockSize;
  const auto length = static_cast<int64_t>(messages.size());
  // A count may reach the data end or the end of the file's last block.
  const int64_t limit = std::max(messageDataEnd, (length + kBlock - 1) / kBlock * kBlock);
  // `n` bytes of the file from `at`, blanks past its end.
  auto bytesAt = [&](int64_t at, int64_t n) {
    // Filled with blanks first, so an offset at or past the end of the file needs no copy and
    // `length - at` is never negative where it is used.
    std::vector<uint8_t> bytes(static_cast<size_t>(n), ' ');
    if (at < length) {
      auto have = static_cast<size_t>(std::min(n, length - at));
      std::memcpy(bytes.data(), messages.data() + at, have);
    }
    return bytes;
  };

  const converter::ConferencePlans plans(rules);
  ModelWalk m;
  std::optional<ConferenceTally> tally;
  converter::ConferencePlan plan;
  auto finish = [&](converter::WalkEnd end) {
    m.result.end = end;
    m.result.last = tally;
    m.result.repEnd = repEnd + static_cast<int64_t>(m.rep.size());
    return m;
  };
  // A message starts at file offset `at`, DOS position at + 1.
  for (int64_t at = kBlock; at + 1 < messageDataEnd;) {
    std::vector<uint8_t> header = bytesAt(at, kBlock);
    common::HeaderView read(header.data());
    int64_t count = read.BlockCount();
    if (count < 1 || at + count * kBlock > limit) {
      m.result.damagedNumber = read.NumberField();
      m.result.damagedBlock = at / kBlock + 1;
      m.result.damagedCount = count;
      return finish(converter::WalkEnd::kDamaged);
    }
    std::vector<uint8_t> message = bytesAt(at, count * kBlock);
    const int64_t headerAt = at;
    // Advanced before the fate is known, so the `continue` for a held-back message already stands
    // at the next header.
    at += count * kBlock;

    common::HeaderView h(message.data());
    const int16_t k = h.Conference();
    // Only the current run is compared, so a conference that comes back later starts a new tally.
    // The last run gets no report of its own and is handed out in `result.last`.
    if (!tally || k != tally->qwkConference) {
      m.reports.push_back({false, k, tally});
      plan = plans.Plan(k);
      tally = ConferenceTally{};
      tally->qwkConference = k;
      tally->repConference = plan.repConference;
    }
    const converter::Fate fate = converter::DecideFate(plan, h.Status(), count);
    if (fate == converter::Fate::kNoNetStatus) m.reports.push_back({true, k, std::nullopt});
    if (fate != converter::Fate::kCrosses) {
      ++tally->heldBack[static_cast<int>(fate)];
      continue;
    }

    // Both are read before RewriteHeader is given the header, so the closing and the count
    // comparison below use the values as they came in.
    const uint8_t tagMark = h.TagMark();
    const int64_t countField = h.BlockCountField();
    converter::RewriteHeader(h, plan, rules);
    const uint8_t* text = message.data() + kBlock;
    const bool utf8 =
        std::binary_search(rules.utf8Messages.begin(), rules.utf8Messages.end(), headerAt);
    converter::TextClosing c =
        converter::CloseText(text, count - 1, tagMark, plan, rules.switchNT, utf8);
    if (c.tags) h.SetTagMark('*');
    // The stored count is touched only when the closing gives a different number of blocks.
    if (countField != c.Blocks()) h.SetBlockCount(c.Blocks());
    // The closing always made apart, with room for a whole blank block.
    std::vector<uint8_t> closing(c.bare + kBlock);
    converter::WriteClosing(closing.data(), c, false);
    m.rep.append(reinterpret_cast<const char*>(message.data()), kBlock + c.kept);
    m.rep.append(reinterpret_cast<const char*>(closing.data()), c.closing);
    ++tally->messages;
    ++m.result.total;
  }
  return finish(converter::WalkEnd::kDone);
}

}  // namespace velk::test_support
