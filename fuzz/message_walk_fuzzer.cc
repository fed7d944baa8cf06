// Fuzzes the message walk on its own over arbitrary MESSAGES.DAT bytes: no
// run, no configuration file, no archiver. What it writes and reports must
// be, byte for byte and call for call, what the plain rules give message by
// message over the whole file in memory (the walk model), so its pieces,
// arenas, batches and writer change nothing. The REP message file must also
// be a chain of whole messages whose block counts say exactly where the
// next one starts, as many as the walk reports, each in a conference of the
// map.
//
// Input: byte 0 holds switches (bit 0 outbound, 1 "/G", 2 "/NT", 3 a writer
// that writes each batch only when the walk waits for it) and in bits 4 to
// 7 how many times the bytes behind block 1 follow each other (1, 2, 3, 4,
// 6, ... 4,096 times; a few MiB at most), so that small inputs span many
// pieces and batches; byte 1 the net-status flags of conference lines 1 to
// 5 and of an unlisted conference (bits 0 to 5) and, in bit 6, whether the
// blocks at every other block (2, 4, 6, ...) are named UTF-8 messages; the
// rest is MESSAGES.DAT.
// The fingerprint the walk takes as it reads must be that of the whole file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/qwk_messages.h"
#include "common/seen_record.h"
#include "converter/message_walk.h"
#include "converter/range_writer.h"
#include "fuzz_check.h"
#include "support/deferred_writer.h"
#include "support/memory_disk.h"
#include "support/walk_model.h"

namespace {

velk::common::ConferenceMap Map() {
  velk::common::ConferenceMap map;
  struct Line {
    int16_t node, host;
    const char* rule;
    const char* nodeTagline;
    const char* hostTagline;
  };
  for (const Line& l : {Line{1, 1, "Y", "", ""}, Line{2, 0, "N", "", "Host conference tagline"},
                        Line{3, -1, "C", "Node tagline", ""}, Line{-1, 3, "C", "", ""},
                        Line{4, 8191, "Y", "", ""}}) {
    velk::common::ConferenceEntry e;
    e.NodeConference = l.node;
    e.HostConference = l.host;
    e.PrivateRule = l.rule;
    e.NodeConfTagline = l.nodeTagline;
    e.HostConfTagline = l.hostTagline;
    map.entries.push_back(e);
  }
  return map;
}

// Block 1, then the bytes behind it `times` times, but no more than a few
// MiB: enough for several pieces of the walk.
std::string Repeated(const uint8_t* data, size_t size, size_t times) {
  constexpr size_t kMost = size_t{6} << 20;
  std::string once(reinterpret_cast<const char*>(data), size);
  if (once.size() <= 128) return once;
  size_t behind = once.size() - 128;
  times = std::max<size_t>(1, std::min(times, kMost / behind));
  std::string file = once.substr(0, 128);
  file.reserve(128 + behind * times);
  for (size_t i = 0; i < times; ++i) file.append(once, 128, behind);
  return file;
}

// Where the REP bytes differ from the model's, for the report of a failure.
void CheckSameBytes(const std::string& got, const std::string& model) {
  if (got == model) return;
  auto [a, b] = std::mismatch(got.begin(), got.end(), model.begin(), model.end());
  std::fprintf(stderr, "REP message file: %zu bytes, the model's %zu; first difference at %td\n",
               got.size(), model.size(), a - got.begin());
  Check(false, "the REP bytes are the model's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const velk::common::ConferenceMap map = Map();
  velk::converter::WalkRules rules;
  rules.inbound = !(data[0] & 1);
  rules.switchG = data[0] & 2;
  rules.switchNT = data[0] & 4;
  const bool deferred = data[0] & 8;
  static constexpr size_t kTimes[16] = {1,  2,  3,   4,   6,   8,    12,   16,
                                        32, 64, 128, 256, 512, 1024, 2048, 4096};
  const size_t times = kTimes[data[0] >> 4];
  rules.sysopName = "THE SYSOP";
  rules.version = "2.10";
  rules.defaultTagline = "Default tagline";
  rules.conferences = &map;
  velk::common::NetStatusTable net;
  net.Reset(6, 6);
  for (int k = 1; k <= 6; ++k) net.SetFlag(k, (data[1] >> (k - 1)) & 1);
  rules.netStatus = &net;

  const std::string messages = Repeated(data + 2, size - 2, times);
  std::vector<int64_t> utf8;
  if (data[1] & 64) {
    for (int64_t at = 128; at < static_cast<int64_t>(messages.size()); at += 256) {
      utf8.push_back(at);
    }
  }
  rules.utf8Messages = utf8;
  velk::test_support::MemoryDisk disk;
  disk.AddFile("/work/MESSAGES.DAT", messages);
  const std::string repStart(128, ' ');
  disk.AddFile("/work/OUT.MSG", repStart);
  auto in = disk.Open("MESSAGES.DAT", velk::platform::OpenMode::kRead);
  auto out = disk.Open("OUT.MSG", velk::platform::OpenMode::kReadWrite);
  int64_t end = velk::common::FindMessageDataEnd(*in);
  velk::test_support::ReportLog log;
  velk::common::Fingerprint whole;
  velk::converter::WalkResult r;
  {
    std::unique_ptr<velk::converter::BatchWriter> writer;
    if (deferred) {
      writer = std::make_unique<velk::test_support::DeferredWriter>(*out);
    } else {
      writer = std::make_unique<velk::converter::RangeWriter>(*out);
    }
    r = velk::converter::WalkMessages(*in, end, *writer, 128, rules, log, &whole);
  }
  Check(out->Close(), "REP message file closed");
  if (r.end == velk::converter::WalkEnd::kDone) {
    auto file = velk::common::FingerprintFile(*in);
    Check(file && *file == whole.Text(), "the walk's fingerprint is the whole file's");
  }
  const std::string& rep = disk.Contents("/work/OUT.MSG");

  // Exactly what the plain rules give.
  const velk::test_support::ModelWalk model =
      velk::test_support::WalkByThePlainRules(messages, end, 128, rules);
  Check(r.end == model.result.end, "the walk ends as the model does");
  Check(rep.compare(0, 128, repStart) == 0, "the REP file's start is left alone");
  CheckSameBytes(rep.substr(std::min<size_t>(128, rep.size())), model.rep);
  Check(r.total == model.result.total, "the model's total");
  Check(r.repEnd == model.result.repEnd, "the model's REP end");
  Check(r.last.has_value() == model.result.last.has_value() &&
            (!r.last || velk::test_support::SameTally(*r.last, *model.result.last)),
        "the model's last run");
  Check(r.damagedNumber == model.result.damagedNumber &&
            r.damagedBlock == model.result.damagedBlock &&
            r.damagedCount == model.result.damagedCount,
        "the model's damaged message");
  Check(log.reports == model.reports, "the model's reports, in order");

  // And what holds whatever the rules: whole messages in mapped conferences.
  using velk::converter::WalkEnd;
  Check(r.end == WalkEnd::kDone || r.end == WalkEnd::kDamaged, "only a damaged count ends early");
  Check(r.repEnd == static_cast<int64_t>(rep.size()), "result names the file's end");
  Check(rep.size() % 128 == 0, "whole blocks");
  int64_t sum = r.last ? r.last->messages : 0;
  for (const velk::test_support::WalkReport& report : log.reports) {
    if (report.left) sum += report.left->messages;
  }
  Check(sum == r.total, "the runs add up to the total");

  std::set<int> targets;
  for (size_t i = 1; i < map.entries.size(); ++i) {
    const auto& e = map.entries[i];
    targets.insert(static_cast<uint16_t>(rules.inbound ? e.NodeConference : e.HostConference));
  }
  int64_t found = 0;
  for (size_t at = 128; at < rep.size(); ++found) {
    velk::common::MessageHeader h;
    std::copy(rep.begin() + at, rep.begin() + at + 128, h.bytes.begin());
    int64_t blocks = h.BlockCountField();
    Check(blocks >= 1 && at + blocks * 128 <= rep.size(), "block counts chain to the end");
    // Unreduced: the walk writes the target as it is.
    Check(targets.count(h.bytes[123] | h.bytes[124] << 8) == 1, "a mapped conference");
    at += static_cast<size_t>(blocks) * 128;
  }
  Check(found == r.total, "as many messages as reported");
  // Every message written came from at most its own blocks and one block of
  // closing lines; the blocks a walk may follow end at the file end or at
  // the data end, which lies at most 32,767 blocks behind the file.
  Check(rep.size() <= 2 * (messages.size() + 128) + 2 * 32768 * 128 + 256, "bounded by the input");
  return 0;
}
