// Fuzzes the message walk on its own over arbitrary MESSAGES.DAT bytes: no
// run, no configuration file, no archiver. The REP message file must be a
// chain of whole messages whose block counts say exactly where the next one
// starts, as many as the walk reports, each in a conference of the map.
//
// Input: byte 0 holds switches (bit 0 outbound, 1 "/G", 2 "/NT"); byte 1 the
// net-status flags of conference lines 1 to 5 and of an unlisted
// conference (bits 0 to 5); the rest is MESSAGES.DAT. The fingerprint the
// walk takes as it reads must be that of the whole file.
#include <cstdint>
#include <set>
#include <string>

#include "common/qwk_messages.h"
#include "converter/message_walk.h"
#include "converter/range_writer.h"
#include "converter/seen_record.h"
#include "fuzz_check.h"
#include "support/memory_disk.h"

namespace {

using velk::converter::ConferenceTally;

// Adds up what the observer is told.
class Sum : public velk::converter::WalkObserver {
 public:
  void ConferenceChanged(int16_t, const ConferenceTally* left) override {
    if (left != nullptr) messages += left->messages;
  }
  void NetStatusMissing(int16_t) override {}
  int64_t messages = 0;
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const velk::common::ConferenceMap map = Map();
  velk::converter::WalkRules rules;
  rules.inbound = !(data[0] & 1);
  rules.switchG = data[0] & 2;
  rules.switchNT = data[0] & 4;
  rules.sysopName = "THE SYSOP";
  rules.version = "2.10";
  rules.defaultTagline = "Default tagline";
  rules.conferences = &map;
  velk::common::NetStatusTable net;
  net.Reset(6, 6);
  for (int k = 1; k <= 6; ++k) net.Take(k, (data[1] >> (k - 1)) & 1);
  rules.netStatus = &net;

  std::string messages(reinterpret_cast<const char*>(data + 2), size - 2);
  velk::test_support::MemoryDisk disk;
  disk.AddFile("/work/MESSAGES.DAT", messages);
  disk.AddFile("/work/OUT.MSG", std::string(128, ' '));
  auto in = disk.Open("MESSAGES.DAT", velk::platform::OpenMode::kRead);
  auto out = disk.Open("OUT.MSG", velk::platform::OpenMode::kReadWrite);
  int64_t end = velk::common::FindMessageDataEnd(*in);
  Sum sum;
  velk::converter::Fingerprint whole;
  velk::converter::WalkResult r;
  {
    velk::converter::RangeWriter writer(*out);
    r = velk::converter::WalkMessages(*in, end, writer, 128, rules, sum, &whole);
  }
  Check(out->Close(), "REP message file closed");
  if (r.end == velk::converter::WalkEnd::kDone) {
    auto file = velk::converter::FingerprintFile(*in);
    Check(file && *file == whole.Text(), "the walk's fingerprint is the whole file's");
  }
  const std::string& rep = disk.Contents("/work/OUT.MSG");

  using velk::converter::WalkEnd;
  Check(r.end == WalkEnd::kDone || r.end == WalkEnd::kDamaged, "only a damaged count ends early");
  Check(r.repEnd == static_cast<int64_t>(rep.size()), "result names the file's end");
  Check(rep.size() % 128 == 0, "whole blocks");
  if (r.last) sum.messages += r.last->messages;
  Check(sum.messages == r.total, "the runs add up to the total");

  std::set<int> targets;
  for (size_t i = 1; i < map.entries.size(); ++i) {
    const auto& e = map.entries[i];
    targets.insert(static_cast<uint16_t>(rules.inbound ? e.NodeConference : e.HostConference));
  }
  int64_t found = 0;
  for (size_t at = 128; at < rep.size(); ++found) {
    velk::common::MessageHeader h;
    std::copy(rep.begin() + at, rep.begin() + at + 128, h.bytes.begin());
    int64_t blocks = velk::common::ReadNumericField(&h.bytes[116], 6);
    Check(blocks >= 1 && at + blocks * 128 <= rep.size(), "block counts chain to the end");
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
