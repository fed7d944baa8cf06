// Fuzzes HEADERS.DAT through whole converter runs on MemoryDisk: the index
// of arbitrary bytes, fed whole and in pieces, and the sections the REP
// packet gets. The index must be the same however the bytes are cut, and
// every REP packet packed must hold its message file and HEADERS.DAT as a
// pair: one section per message, naming its conference, never an empty
// file.
//
// Input: byte 0 holds switches (bit 0 outbound, 1 "/G", 2 "/NH", 3 an
// earlier REP packet is waiting, 4 it has a HEADERS.DAT of its own); byte 1
// the piece size for the second index; bytes 2-3 the HEADERS.DAT length,
// low byte first; then HEADERS.DAT; the rest is MESSAGES.DAT.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "converter/headers_index.h"
#include "fuzz_check.h"
#include "fuzz_run.h"
#include "support/fake_runner.h"
#include "support/memory_disk.h"
#include "support/rep_invariant.h"

namespace {

using velk::converter::HeadersIndex;
using velk::converter::HeadersIndexer;
using velk::test_support::FakeRunner;
using velk::test_support::MemoryDisk;

HeadersIndex IndexOf(const std::string& bytes, size_t piece) {
  HeadersIndexer indexer;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    indexer.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                 std::min(piece, bytes.size() - at));
  }
  return indexer.Finish();
}

bool SameIndex(const HeadersIndex& a, const HeadersIndex& b) {
  if (a.sections.size() != b.sections.size() || a.replaced != b.replaced ||
      a.unnamed != b.unnamed) {
    return false;
  }
  for (size_t i = 0; i < a.sections.size(); ++i) {
    const auto& x = a.sections[i];
    const auto& y = b.sections[i];
    if (x.offset != y.offset || x.start != y.start || x.end != y.end || x.utf8 != y.utf8) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  const size_t piece = 1 + data[1];
  const size_t headersLength = std::min<size_t>(data[2] | (data[3] << 8), size - 4);
  const std::string headers(reinterpret_cast<const char*>(data + 4), headersLength);
  const std::string messages(reinterpret_cast<const char*>(data + 4 + headersLength),
                             size - 4 - headersLength);

  const HeadersIndex whole = IndexOf(headers, headers.size() + 1);
  Check(SameIndex(whole, IndexOf(headers, piece)), "the index is the same in pieces");
  for (size_t i = 0; i < whole.sections.size(); ++i) {
    const auto& s = whole.sections[i];
    Check(s.start <= s.end && s.end <= static_cast<int64_t>(headers.size()), "section in file");
    Check(i == 0 || whole.sections[i - 1].offset < s.offset, "sections by offset, once each");
  }

  const bool outbound = flags & 1;
  MemoryDisk disk("/work");
  disk.AddDir("/host");
  disk.AddDir("/node");
  disk.AddFile("/work/HOSTPKT.CFG", kFuzzConfig);
  const std::string qwk = outbound ? "/node/NODEPKT.QWK" : "/host/HOSTPKT.QWK";
  const std::string rep = outbound ? "/host/HOSTPKT.REP" : "/node/NODEPKT.REP";
  const std::string msgName = outbound ? "HOSTPKT.MSG" : "NODEPKT.MSG";
  disk.AddFile(qwk, "qwk");
  if (flags & 8) disk.AddFile(rep, "earlier");
  // The earlier packet: two messages in REP conference 1, and a
  // HEADERS.DAT with their sections when bit 4 says so.
  std::string earlier(128, ' ');
  for (int i = 0; i < 2; ++i) {
    std::string h(256, ' ');
    h[1] = '1';
    h[18] = ':';
    h[116] = '2';
    earlier += h;
  }
  FakeRunner runner;
  runner.SetAction([&](const velk::platform::Command& c, const std::string& cwd) {
    std::string packet = disk.NativePath(c.packetFile);
    if (c.programWords.at(0) == "PKUNZIP") {
      if (packet == qwk) {
        disk.AddFile(cwd + "/MESSAGES.DAT", messages);
        disk.AddFile(cwd + "/NETFLAGS.DAT", std::string(8, '\x01'));
        disk.AddFile(cwd + "/HEADERS.DAT", headers);
      } else {
        disk.AddFile(cwd + "/" + msgName, earlier);
        if (flags & 16) {
          disk.AddFile(cwd + "/headers.dat", "[80]\nConference: 1\n[180]\nConference = 1");
        }
      }
    } else {
      std::map<std::string, std::string> members;
      for (const auto& [path, bytes] : disk.Files()) {
        if (path.rfind(cwd + "/", 0) == 0) members[path.substr(cwd.size() + 1)] = *bytes;
      }
      const std::string fault = velk::test_support::RepInvariantFault(members);
      if (!fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        for (const auto& [name, bytes] : members) {
          if (name.size() == 11 && name.substr(7) != ".MSG") {
            std::fprintf(stderr, "%s:\n", name.c_str());
            std::fwrite(bytes.data(), 1, bytes.size(), stderr);
          }
        }
      }
      Check(fault.empty(), "the REP's message file and HEADERS.DAT as a pair");
      Check(!(flags & 4) || members.count("HEADERS.DAT") + members.count("headers.dat") == 0,
            "/NH leaves HEADERS.DAT out");
      disk.AddFile(packet, "packed");
    }
    return velk::platform::RunResult{true, 0};
  });
  std::vector<std::string> args{"HOSTPKT", outbound ? "O" : "I"};
  if (flags & 2) args.push_back("/G");
  if (flags & 4) args.push_back("/NH");
  (void)RunConverterOn(disk, runner, args);
  return 0;
}
