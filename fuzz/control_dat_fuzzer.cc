// Fuzzes the builder's readers of a packet: CONTROL.DAT into both
// conference tables and its QWK ID, and the net-status scan over NETFLAGS.DAT or the bytes
// behind the messages of MESSAGES.DAT, on MemoryDisk. Tables must stay
// bounded by the input and every name exactly 13 bytes.
//
// Input: byte 0 picks the net-status source (bit 0 a NETFLAGS.DAT, bit 1 a
// MESSAGES.DAT); bytes 1-2 the CONTROL.DAT length, low byte first; then
// CONTROL.DAT; the rest is NETFLAGS.DAT or MESSAGES.DAT.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "builder/inspection.h"
#include "fuzz_check.h"
#include "support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t switches = data[0];
  size_t controlLength = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
  std::string control(reinterpret_cast<const char*>(data + 3), controlLength);
  std::string rest(reinterpret_cast<const char*>(data + 3 + controlLength),
                   size - 3 - controlLength);

  velk::common::ControlDat read = velk::common::ReadControlDat(control);
  Check(read.conferences.size() <= control.size() / 2 + 1, "more pairs than the bytes hold");
  for (const auto& [number, name] : read.conferences) {
    (void)number;
    Check(name.size() == velk::common::kControlNameWidth, "a name of the wrong width");
  }
  std::optional<std::string> id = velk::common::ReadControlQwkId(control);
  Check(!id || (!id->empty() && id->size() <= velk::common::kQwkIdLimit), "QWK ID unbounded");
  velk::builder::NodeConferenceTable node = velk::builder::MakeNodeTable(read);
  velk::builder::HostConferenceTable host = velk::builder::MakeHostTable(read);
  Check(node.size() == read.conferences.size() && host.size() == node.size(), "table sizes");

  velk::test_support::MemoryDisk disk("/work");
  if (switches & 1) disk.AddFile("/work/NETFLAGS.DAT", rest);
  if (switches & 2) disk.AddFile("/work/MESSAGES.DAT", rest);
  velk::builder::ScanNetStatus(disk, host);
  Check(host.size() == node.size(), "the scan changed the table's size");
  if (!(switches & 3)) {
    for (const auto& h : host) Check(h.netStatus == '\0', "net status from nowhere");
  }
  return 0;
}
