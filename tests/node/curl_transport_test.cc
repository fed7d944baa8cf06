// CurlTransport's file: URLs, which need no network: a REP packet sent to
// a directory the host reads.
#include "node/curl_transport.h"

#include <gtest/gtest.h>

#include "support/memory_disk.h"

namespace velk::node {
namespace {

// The host's name shows the whole packet or nothing, and one it has not
// taken yet is never replaced.
TEST(SendToAFileUrl, TheHostSeesAWholePacketOrNone) {
  struct Row {
    const char* name;
    std::function<void(test_support::MemoryDisk&)> setUp;
    TransferOutcome outcome;
    std::string message;
    std::string there;  ///< what /hub/in/NODE.REP holds after, "" none
  } rows[] = {
      {"sent", [](auto&) {}, TransferOutcome::kDone, "", "reply"},
      {"the last one not taken", [](auto& d) { d.AddFile("/hub/in/NODE.REP", "older"); },
       TransferOutcome::kTryLater, "the host has not taken the last REP packet yet", "older"},
      {"a part left by a killed run",
       [](auto& d) { d.AddFile("/hub/in/.NODE.REP.velk-node-part", "par"); },
       TransferOutcome::kDone, "", "reply"},
      {"a failing write", [](auto& d) { d.FailWritesTo("/hub/in/.NODE.REP.velk-node-part"); },
       TransferOutcome::kFailed, "cannot write /hub/in/.NODE.REP.velk-node-part", ""},
      {"a read-only directory", [](auto& d) { d.MakeReadOnly("/hub/in"); },
       TransferOutcome::kFailed,
       "cannot create /hub/in/.NODE.REP.velk-node-part: Permission denied", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::MemoryDisk disk("/node");
    disk.AddDir("/hub/in");
    disk.AddFile("/node/NODE.REP", "reply");
    row.setUp(disk);
    CurlTransport transport(
        NodeSettings{}, [] { return false; }, disk);
    std::unique_ptr<platform::File> rep = disk.Open("NODE.REP", platform::OpenMode::kRead);
    ASSERT_NE(rep, nullptr);
    TransferResult r = transport.Send(*rep, "file:///hub/in/NODE.REP");
    EXPECT_EQ(r.outcome, row.outcome);
    EXPECT_EQ(r.message, row.message);
    EXPECT_EQ(disk.HasFile("/hub/in/NODE.REP") ? disk.Contents("/hub/in/NODE.REP") : "", row.there);
    EXPECT_FALSE(disk.HasFile("/hub/in/.NODE.REP.velk-node-part"));
  }
}

}  // namespace
}  // namespace velk::node
