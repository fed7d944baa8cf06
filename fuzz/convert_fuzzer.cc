// Fuzzes the converter over arbitrary MESSAGES.DAT and NETFLAGS.DAT bytes:
// the data-end scan, the net-status read and the whole message walk, in a
// complete run on MemoryDisk. The REP message file must stay bounded by the
// input, and a run must end with errorlevel 0, 1 or 2.
//
// Input: byte 0 holds switches (bit 0 outbound, 1 "/G", 2 "/NT", 3 a
// NETFLAGS.DAT is present, 4 an earlier REP packet is waiting); bytes 1-2
// the NETFLAGS.DAT length, low byte first; then NETFLAGS.DAT; the rest is
// MESSAGES.DAT.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/qwk_messages.h"
#include "fuzz_check.h"
#include "fuzz_run.h"
#include "support/fake_runner.h"
#include "support/memory_disk.h"

namespace {

using velk::test_support::FakeRunner;
using velk::test_support::MemoryDisk;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint8_t flags = data[0];
  size_t netLength = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
  std::string netflags(reinterpret_cast<const char*>(data + 3), netLength);
  std::string messages(reinterpret_cast<const char*>(data + 3 + netLength), size - 3 - netLength);
  bool outbound = flags & 1;

  MemoryDisk disk("/work");
  disk.AddDir("/host");
  disk.AddDir("/node");
  disk.AddFile("/work/HOSTPKT.CFG", kFuzzConfig);
  std::string qwk = outbound ? "/node/NODEPKT.QWK" : "/host/HOSTPKT.QWK";
  std::string rep = outbound ? "/host/HOSTPKT.REP" : "/node/NODEPKT.REP";
  std::string msgName = outbound ? "HOSTPKT.MSG" : "NODEPKT.MSG";
  disk.AddFile(qwk, "qwk");
  if (flags & 16) disk.AddFile(rep, "earlier");
  size_t packedSize = 0;
  bool packed = false;

  FakeRunner runner;
  runner.SetAction([&](const velk::platform::Command& c, const std::string& cwd) {
    std::string packet = disk.NativePath(c.packetFile);
    if (c.programWords.at(0) == "PKUNZIP") {
      if (packet == qwk) {
        disk.AddFile(cwd + "/MESSAGES.DAT", messages);
        if (flags & 8) disk.AddFile(cwd + "/NETFLAGS.DAT", netflags);
      } else {
        disk.AddFile(cwd + "/" + msgName, std::string(128, ' '));
      }
    } else {
      packed = true;
      packedSize = disk.Contents(cwd + "/" + msgName).size();
      disk.AddFile(packet, "packed");
    }
    return velk::platform::RunResult{true, 0};
  });
  std::vector<std::string> args{"HOSTPKT", outbound ? "O" : "I"};
  if (flags & 2) args.push_back("/G");
  if (flags & 4) args.push_back("/NT");
  int level = RunConverterOn(disk, runner, args);

  // Every message written came from at most its own blocks and one block
  // of closing lines; the blocks a walk may follow end at the file end or
  // at the data end, which lies at most 32,767 blocks behind the file.
  size_t bound = 2 * (messages.size() + 128) + 2 * 32768 * 128 + 256;
  if (packed) Check(packedSize <= bound, "REP message file bounded by the input");
  if (packed) Check(packedSize % 128 == 0, "REP message file of whole blocks");
  if (level != 2) Check(!disk.HasDir("/work/VELKQWK"), "work directory removed");
  return 0;
}
