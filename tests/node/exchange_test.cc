// The exchange's steps on a memory disk, a scripted runner and a scripted
// transport: what runs, in which order, and which packets stay or go.
#include "node/exchange.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "common/run_counts.h"
#include "common/seen_record.h"
#include "node/ledger.h"
#include "node/packet_check.h"
#include "node/send_wait.h"
#include "support/fake_runner.h"
#include "support/fixed_clock.h"
#include "support/memory_disk.h"

namespace velk::node {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Text of HOSTPKT.CFG: after the remark come the node's packet name, the two sysops, then /node
// before /host. The host's own packet name is not in it, since it comes from the file's name and
// `settings_.host`.
constexpr char kConfig[] =
    "; host side\nNODEPKT\nNode Sysop\nHost Sysop\n/node\n/host\n ; none\n ; none\n"
    "PKZIP -m [FILE]\nPKUNZIP [FILE]\n1, 1, N\n";
// The mirrored file names the host side first.
constexpr char kMirrored[] =
    "HOSTPKT\nHost Sysop\nNode Sysop\n/host\n/node\n ; none\n ; none\n"
    "PKZIP -m [FILE]\nPKUNZIP [FILE]\n1, 1, N\n";

// A ZIP holding `dat` as `member`, as velk's unpacker takes it; `extra`
// names a member put in front of it, as a hub packing it anew might;
// `stored`: the members not deflated, so the file is as large as they are.
std::string ZipHolding(const std::string& dat, const std::string& extra, bool stored,
                       const std::string& member) {
  std::string zip(dat.size() + 4096, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (stored) archive_write_set_format_option(a, "zip", "compression", "store");
  archive_write_open_memory(a, zip.data(), zip.size(), &used);
  auto add = [&](const std::string& name, const std::string& data) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  };
  if (!extra.empty()) add(extra, "packed again\r\n");
  add(member, dat);
  archive_write_close(a);
  archive_write_free(a);
  zip.resize(used);
  return zip;
}

// A ZIP holding a MESSAGES.DAT of `messages` one-block messages and `votes`
// votes (a header alone, status 'V'); `member`: the message file's name (a
// REP packet's NAME.MSG); the rest as for ZipHolding.
std::string QwkPacket(int messages, int votes = 0, const std::string& extra = "",
                      bool stored = false, const std::string& member = "MESSAGES.DAT") {
  std::string dat(128, ' ');
  for (int i = 0; i < messages + votes; ++i) {
    std::string block(128, ' ');
    block.replace(116, 6, "1     ");
    if (i >= messages) block[0] = 'V';
    dat += block;
  }
  return ZipHolding(dat, extra, stored, member);
}

// A packet in memory that counts the bytes read from it.
class CountingFile : public platform::File {
 public:
  explicit CountingFile(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
    if (offset < 0 || static_cast<size_t>(offset) > bytes_.size()) return -1;
    size_t got = std::min(n, bytes_.size() - static_cast<size_t>(offset));
    std::copy_n(bytes_.data() + offset, got, static_cast<char*>(buffer));
    read += static_cast<int64_t>(got);
    return static_cast<int64_t>(got);
  }
  bool WriteAt(int64_t, const void*, size_t) override { return false; }
  bool Close() override { return true; }
  int64_t read = 0;

 private:
  std::string bytes_;
};

// The check of a fetched file reads its member list, not its data; the
// count reads every byte once and gives both fingerprints, the whole
// file's even when it is no archive.
TEST(InspectPacketTest, ListsWithoutTheDataAndCountsInOneRead) {
  const std::string packet = QwkPacket(20000, 3, "NEWS", /*stored=*/true);
  ASSERT_GT(packet.size(), 2'000'000u);
  const std::string junk(300'000, 'x');
  std::string wholePacket, wholeJunk;
  for (const std::string* bytes : {&packet, &junk}) {
    CountingFile f(*bytes);
    (bytes == &packet ? wholePacket : wholeJunk) = Fingerprint(f);
  }
  struct Row {
    const std::string* bytes;
    Inspect depth;
    bool member;
    int64_t messages;
    const std::string* whole;  ///< null: none expected
  } rows[] = {
      {&packet, Inspect::kList, true, -1, nullptr},
      {&packet, Inspect::kCount, true, 20000, &wholePacket},
      {&junk, Inspect::kList, false, -1, nullptr},
      {&junk, Inspect::kCount, false, -1, &wholeJunk},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.bytes->size()) +
                 (row.depth == Inspect::kList ? " list" : " count"));
    CountingFile file(*row.bytes);
    PacketFacts facts = InspectPacket(file, "messages.dat", row.depth);
    EXPECT_EQ(facts.archive && facts.hasMember, row.member);
    EXPECT_EQ(facts.messages, row.messages);
    EXPECT_EQ(facts.packetFingerprint, row.whole ? *row.whole : "");
    EXPECT_EQ(facts.fingerprint.empty(), row.messages < 0);
    if (row.depth == Inspect::kCount) {
      EXPECT_EQ(file.read, file.Size());
    } else if (row.member) {
      EXPECT_LT(file.read, file.Size() / 4);
    }
  }
}

// The count reads a header's block count as velk's walk does (a sign
// taken, the value cut to 16 bits), so the two never disagree on where the
// next header is: a message of two blocks, then one of one.
TEST(InspectPacketTest, CountsBlocksByTheHeaderRule) {
  struct Row {
    const char* field;
    int64_t messages;  ///< -1: the file is damaged
  } rows[] = {
      {"2     ", 2},  {"  2   ", 2},  {"+2    ", 2},  {"65538 ", 2},
      {"0     ", -1}, {"-2    ", -1}, {"65536 ", -1}, {"4     ", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.field);
    std::string first(128, ' '), text(128, 'x'), second(128, ' ');
    first.replace(116, 6, row.field);
    second.replace(116, 6, "1     ");
    CountingFile file(
        ZipHolding(std::string(128, ' ') + first + text + second, "", false, "MESSAGES.DAT"));
    EXPECT_EQ(InspectPacket(file, "messages.dat", Inspect::kCount).messages, row.messages);
  }
}

// A memory disk that counts the bytes read from each file through it.
class ReadCountingDisk : public test_support::MemoryDisk {
 public:
  using MemoryDisk::MemoryDisk;
  std::map<std::string, int64_t> read;  ///< by native path

 protected:
  std::unique_ptr<platform::File> OpenFile(std::string_view dosPath, platform::OpenMode mode,
                                           platform::Links links) override {
    std::unique_ptr<platform::File> file = MemoryDisk::OpenFile(dosPath, mode, links);
    if (!file) return file;
    return std::make_unique<Counted>(std::move(file), &read[NativePath(dosPath)]);
  }

 private:
  class Counted : public platform::File {
   public:
    Counted(std::unique_ptr<platform::File> file, int64_t* read)
        : file_(std::move(file)), read_(read) {}
    int64_t Size() override { return file_->Size(); }
    int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
      int64_t got = file_->ReadAt(offset, buffer, n);
      if (got > 0) *read_ += got;
      return got;
    }
    bool WriteAt(int64_t offset, const void* data, size_t n) override {
      return file_->WriteAt(offset, data, n);
    }
    bool Close() override { return file_->Close(); }

   private:
    std::unique_ptr<platform::File> file_;
    int64_t* read_;
  };
};

// These four paths are the two routes through a run. Inbound, the host's QWK becomes the node's
// REP, which the board imports. Outbound, the board exports the node's QWK, which becomes the
// host's REP and is sent.
constexpr char kHostQwk[] = "/host/HOSTPKT.QWK";
constexpr char kHostRep[] = "/host/HOSTPKT.REP";
constexpr char kNodeQwk[] = "/node/NODEPKT.QWK";
constexpr char kNodeRep[] = "/node/NODEPKT.REP";

class FakeTransport : public Transport {
 public:
  /// What a fetch of the URL gives: contents, or an outcome with no contents.
  std::map<std::string, TransferResult> fetchOutcome;
  // Serves both directions, keyed by the full URL: fetches read from it and successful sends store
  // into it, so a test can check what arrived at the far end.
  std::map<std::string, std::string> remote;
  TransferResult sendOutcome{TransferOutcome::kDone, ""};
  TransferResult confirmOutcome{TransferOutcome::kDone, ""};
  // Every call in order, as its verb and URL, with the length added for a confirmation. Failed
  // transfers are recorded too, so an empty list proves that nothing was attempted.
  std::vector<std::string> calls;
  /// Bytes the fetch writes before it fails, as a broken connection would.
  std::string partial;

  /// Each fetch's packetCameBefore.
  std::vector<bool> cameBefore;
  /// Called during each fetch, when set.
  std::function<void()> duringFetch;

  TransferResult Fetch(const std::string& url, platform::File& out,
                       bool packetCameBefore) override {
    calls.push_back("fetch " + url);
    cameBefore.push_back(packetCameBefore);
    if (duringFetch) duringFetch();
    if (auto it = remote.find(url); it != remote.end()) {
      EXPECT_TRUE(out.WriteAt(0, it->second.data(), it->second.size()));
      return {TransferOutcome::kDone, ""};
    }
    EXPECT_TRUE(out.WriteAt(0, partial.data(), partial.size()));
    auto it = fetchOutcome.find(url);
    return it == fetchOutcome.end() ? TransferResult{TransferOutcome::kNothingThere, ""}
                                    : it->second;
  }
  TransferResult Confirm(const std::string& url, int64_t length) override {
    calls.push_back("confirm " + url + " " + std::to_string(length));
    return confirmOutcome;
  }
  TransferResult Send(platform::File& in, const std::string& url) override {
    calls.push_back("send " + url);
    std::string bytes(static_cast<size_t>(in.Size()), '\0');
    EXPECT_EQ(in.ReadAt(0, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    if (sendOutcome.outcome == TransferOutcome::kDone) remote[url] = bytes;
    return sendOutcome;
  }
};

class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest() : disk_("/bbs") {
    disk_.AddDir("/host");
    disk_.AddDir("/node");
    disk_.AddFile("/bbs/HOSTPKT.CFG", kConfig);
    settings_.directory = "/bbs";
    settings_.host = "HOSTPKT";
    // velk and the board as scripted in `levels_` and `effects_`, keyed by
    // the command's words.
    runner_.SetAction([this](const platform::Command& c, const std::string& cwd) {
      EXPECT_EQ(cwd, "/bbs");
      std::string key;
      // Words are joined by single spaces and quoting is lost: `board 'import rep' x` is looked up
      // as "board import rep x". Keys in `levels_`, `effects_` and `hung_` must be written that
      // way.
      for (const std::string& w : c.programWords) key += (key.empty() ? "" : " ") + w;
      ran_.push_back(key);
      timeouts_.push_back(c.timeoutSeconds);
      // The effect comes before the result is chosen, so a command can change the disk or raise
      // `stopped_` and still fail or hang afterwards.
      if (auto e = effects_.find(key); e != effects_.end()) e->second();
      // Checked before `levels_`, so a command listed as hung is reported as timed out whatever
      // level it was given.
      if (hung_.count(key)) return platform::RunResult{true, 137, true};
      // A command without an entry succeeds with 0. A negative level turns the first field of the
      // result false, which the exchange reports as "cannot start".
      auto l = levels_.find(key);
      int level = l == levels_.end() ? 0 : l->second;
      return platform::RunResult{level >= 0, level};
    });
  }

  int Run() {
    // Built anew for each run but referring to the fixture's members. Packets and the ledger left
    // on the disk are therefore seen by the next Run(), as they would be by a later process.
    ExchangeParts parts{disk_,
                        runner_,
                        transport_,
                        clock_,
                        [this](Level level, const std::string& line) {
                          // Text and level are pushed together, so the same index in both vectors
                          // belongs to one line. A test that clears one and reads both must clear
                          // the other too.
                          lines_.push_back(line);
                          levels_of_lines_.push_back(level);
                        },
                        "velk",
                        [this] { return stopped_; }};
    return RunExchange(parts, settings_);
  }
  // Every line ends in a newline, which lets a test put "\n" at the end of an expected text to
  // prove that nothing more follows on that line.
  std::string Report() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }
  bool Has(const std::string& path) const { return disk_.HasFile(path); }

  ReadCountingDisk disk_;
  test_support::FakeRunner runner_;
  FakeTransport transport_;
  test_support::FixedClock clock_;
  NodeSettings settings_;
  std::map<std::string, int> levels_;  // -1: cannot start
  std::map<std::string, std::function<void()>> effects_;
  // Grows over all runs of a test. Tests either clear it between runs or count over the whole
  // history.
  std::vector<std::string> ran_;
  std::vector<std::string> lines_;
  std::vector<Level> levels_of_lines_;
  std::set<std::string> hung_;  // commands that run past COMMAND_TIMEOUT
  std::vector<int> timeouts_;   // each command's bound
  bool stopped_ = false;        // a signal came
};

TEST_F(ExchangeTest, EveryStepInOrderAndEveryPacketGoesOnce) {
  settings_.fetch = "ftp://hub/qwk/";
  settings_.send = "ftp://hub/rep/";
  settings_.import = "board import [FILE]";
  settings_.exportCommand = "board export --to=[file]";
  const std::string packet = QwkPacket(3);
  transport_.remote["ftp://hub/qwk/HOSTPKT.QWK"] = packet;
  effects_["velk HOSTPKT I"] = [&] {
    EXPECT_EQ(disk_.Contents(kHostQwk), packet);
    disk_.AddFile(kNodeRep, "node rep");
  };
  effects_["board export --to=/node/NODEPKT.QWK"] = [&] { disk_.AddFile(kNodeQwk, "node qwk"); };
  effects_["velk HOSTPKT O"] = [&] { disk_.AddFile(kHostRep, "host rep"); };

  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(ran_, ElementsAre("velk HOSTPKT I", "board import /node/NODEPKT.REP",
                                "board export --to=/node/NODEPKT.QWK", "velk HOSTPKT O"));
  EXPECT_THAT(transport_.calls,
              ElementsAre("fetch ftp://hub/qwk/HOSTPKT.QWK", "send ftp://hub/rep/HOSTPKT.REP"));
  EXPECT_EQ(transport_.remote["ftp://hub/rep/HOSTPKT.REP"], "host rep");
  for (const char* p : {kHostQwk, kHostRep, kNodeQwk, kNodeRep, "/host/HOSTPKT.QWK.PART"}) {
    EXPECT_FALSE(Has(p)) << p;
  }
  // One timestamped line a step.
  ASSERT_EQ(lines_.size(), 9u) << Report();
  const char* steps[] = {"start",    "fetch", "inbound", "import",  "export",
                         "outbound", "send",  "summary", "finished"};
  for (size_t i = 0; i < lines_.size(); ++i) {
    EXPECT_EQ(lines_[i].rfind("2026-03-07 09:05:02 +0000 " + std::string(steps[i]) + ": ", 0), 0u)
        << lines_[i];
  }
  EXPECT_THAT(lines_[1], HasSubstr("got ftp://hub/qwk/HOSTPKT.QWK (" +
                                   std::to_string(packet.size()) + " bytes) as /host/HOSTPKT.QWK"));
  EXPECT_THAT(lines_[7], HasSubstr("summary: 3 messages fetched,"));
  EXPECT_EQ(lines_[8], "2026-03-07 09:05:02 +0000 finished: exit status 0");
  // All went well: nothing for cron to mail.
  for (Level l : levels_of_lines_) EXPECT_EQ(l, Level::kStep);
}

TEST_F(ExchangeTest, NothingToDoIsNoFailure) {
  settings_.fetch = "https://hub/HOSTPKT.QWK";
  settings_.send = "https://hub/in/";
  settings_.import = "board import [FILE]";
  transport_.fetchOutcome["https://hub/HOSTPKT.QWK"] = {TransferOutcome::kNothingThere, ""};
  EXPECT_EQ(Run(), kExitDone) << Report();
  // Import and send are configured but have no REP packet to work on, so they neither run a
  // command nor call the transport.
  EXPECT_TRUE(ran_.empty());
  EXPECT_THAT(transport_.calls, ElementsAre("fetch https://hub/HOSTPKT.QWK"));
  EXPECT_FALSE(Has(kHostQwk));
  EXPECT_FALSE(Has("/host/HOSTPKT.QWK.PART"));
  EXPECT_THAT(Report(), HasSubstr("fetch: nothing at https://hub/HOSTPKT.QWK; no inbound"));
}

TEST_F(ExchangeTest, AnEmptyAnswerIsNoPacket) {
  settings_.fetch = "http://hub/HOSTPKT.QWK";
  // The transport answers kDone with zero bytes here, unlike the kNothingThere of the test before.
  // The run must treat both alike: no packet, no conversion and no failure.
  transport_.remote["http://hub/HOSTPKT.QWK"] = "";
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_FALSE(Has(kHostQwk));
  EXPECT_FALSE(Has("/host/HOSTPKT.QWK.PART"));
  EXPECT_TRUE(ran_.empty());
}

TEST_F(ExchangeTest, AFailedFetchLeavesNoPartAndTheOtherStepsStillRun) {
  settings_.fetch = "ftp://hub/HOSTPKT.QWK";
  // These bytes reach the .PART file before the failure is returned, so the check for a missing
  // .PART file below has something to prove.
  transport_.partial = "half a pack";
  transport_.fetchOutcome["ftp://hub/HOSTPKT.QWK"] = {TransferOutcome::kFailed, "timed out"};
  disk_.AddFile(kNodeQwk, "node qwk");
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_FALSE(Has(kHostQwk));
  EXPECT_FALSE(Has("/host/HOSTPKT.QWK.PART"));
  // The outbound conversion has its own packet and does not depend on the fetch. The exit status
  // is still a failure, since one failed step is enough.
  EXPECT_THAT(ran_, ElementsAre("velk HOSTPKT O"));
  EXPECT_THAT(Report(), HasSubstr("fetch: FAILED: ftp://hub/HOSTPKT.QWK: timed out\n"));
  EXPECT_THAT(Report(), HasSubstr("finished: a step failed; exit status 1"));
}

// What a transfer's answer makes of the run: how loud its line is, the
// exit status, the confirmation of a web download, and what is kept.
TEST_F(ExchangeTest, TryLaterAndConfirmationsAreNoFailures) {
  struct Case {
    const char* name;
    std::string fetch;  // the FETCH URL; the hub holds a packet there unless `fetchOutcome`
    std::optional<TransferResult> fetchOutcome;
    TransferResult sendOutcome;
    TransferResult confirmOutcome;
    bool confirm;
    int exit;
    Level loudest;
    std::vector<std::string> calls;
    std::string said;
    bool repKept;
  };
  const TransferResult done{TransferOutcome::kDone, ""};
  const TransferResult later{TransferOutcome::kTryLater, "busy"};
  const std::string packet = QwkPacket(1);
  const std::string size = std::to_string(packet.size());
  for (const Case& c : {
           Case{"confirmed web download",
                "https://hub/q?node=1",
                std::nullopt,
                done,
                done,
                true,
                kExitDone,
                Level::kStep,
                {"fetch https://hub/q?node=1", "confirm https://hub/q?node=1 " + size,
                 "send ftp://hub/in/HOSTPKT.REP"},
                "fetch: got https://hub/q?node=1 (" + size +
                    " bytes) as /host/HOSTPKT.QWK; confirmed",
                false},
           Case{"CONFIRM = no",
                "http://hub/HOSTPKT.QWK",
                std::nullopt,
                done,
                done,
                false,
                kExitDone,
                Level::kStep,
                {"fetch http://hub/HOSTPKT.QWK", "send ftp://hub/in/HOSTPKT.REP"},
                "fetch: got http://hub/HOSTPKT.QWK (" + size + " bytes) as /host/HOSTPKT.QWK\n",
                false},
           Case{"ftp has nothing to confirm",
                "ftp://hub/HOSTPKT.QWK",
                std::nullopt,
                done,
                done,
                true,
                kExitDone,
                Level::kStep,
                {"fetch ftp://hub/HOSTPKT.QWK", "send ftp://hub/in/HOSTPKT.REP"},
                "fetch: got ftp://hub/HOSTPKT.QWK (" + size + " bytes) as /host/HOSTPKT.QWK\n",
                false},
           Case{"unconfirmed download",
                "http://hub/HOSTPKT.QWK",
                std::nullopt,
                done,
                {TransferOutcome::kFailed, "the host answered HTTP 400"},
                true,
                kExitDone,
                Level::kWarning,
                {"fetch http://hub/HOSTPKT.QWK", "confirm http://hub/HOSTPKT.QWK " + size,
                 "send ftp://hub/in/HOSTPKT.REP"},
                "but the host was not told it arrived (the host answered HTTP 400)",
                false},
           // Busy for less than BUSY_HOURS: a LOG line, retry later.
           Case{"host still packing",
                "http://hub/HOSTPKT.QWK",
                later,
                done,
                done,
                true,
                kExitTryLater,
                Level::kStep,
                {"fetch http://hub/HOSTPKT.QWK", "send ftp://hub/in/HOSTPKT.REP"},
                "fetch: http://hub/HOSTPKT.QWK: busy; nothing fetched this time",
                false},
           Case{"host holds our last REP",
                "http://hub/HOSTPKT.QWK",
                TransferResult{TransferOutcome::kNothingThere, ""},
                later,
                done,
                true,
                kExitTryLater,
                Level::kStep,
                {"fetch http://hub/HOSTPKT.QWK", "send ftp://hub/in/HOSTPKT.REP"},
                "send: ftp://hub/in/HOSTPKT.REP: busy; /host/HOSTPKT.REP kept",
                true},
           Case{"failed send",
                "http://hub/HOSTPKT.QWK",
                TransferResult{TransferOutcome::kNothingThere, ""},
                {TransferOutcome::kFailed, "refused"},
                done,
                true,
                kExitFailed,
                Level::kFailure,
                {"fetch http://hub/HOSTPKT.QWK", "send ftp://hub/in/HOSTPKT.REP"},
                "send: FAILED: ftp://hub/in/HOSTPKT.REP: refused",
                true},
       }) {
    SCOPED_TRACE(c.name);
    transport_ = FakeTransport();
    settings_.fetch = c.fetch;
    settings_.send = "ftp://hub/in/";
    settings_.confirm = c.confirm;
    if (c.fetchOutcome) {
      transport_.fetchOutcome[c.fetch] = *c.fetchOutcome;
    } else {
      transport_.remote[c.fetch] = packet;
    }
    transport_.sendOutcome = c.sendOutcome;
    transport_.confirmOutcome = c.confirmOutcome;
    disk_.AddFile(kHostRep, "host rep");
    (void)disk_.DeleteFile("/bbs/velk-node.sent");  // each row's send is the first
    (void)disk_.DeleteFile("/bbs/velk-node.state");
    lines_.clear();
    levels_of_lines_.clear();
    EXPECT_EQ(Run(), c.exit) << Report();
    EXPECT_EQ(transport_.calls, c.calls);
    EXPECT_THAT(Report(), HasSubstr(c.said));
    EXPECT_EQ(*std::max_element(levels_of_lines_.begin(), levels_of_lines_.end()), c.loudest)
        << Report();
    EXPECT_EQ(Has(kHostRep), c.repKept);
    EXPECT_FALSE(Has(kHostQwk)) << "converted";
    EXPECT_FALSE(Has("/host/HOSTPKT.QWK.PART"));
    if (c.repKept) {
      EXPECT_THAT(Report(), HasSubstr("summary: 0 messages fetched, 0 imported, 0 exported, 0 "
                                      "sent; kept for the next run: /host/HOSTPKT.REP"));
    }
  }
}

// A host that may hide a REP it has not imported gets the next one only
// SEND_WAIT after the last upload; the REP waits meanwhile, no failure.
TEST_F(ExchangeTest, AnUploadToAHostThatMayHideItWaitsSendWait) {
  struct Case {
    const char* send;
    bool waits;
  };
  const platform::LocalTime first{2026, 3, 7, 23, 55, 2};
  for (const Case& c :
       {Case{"ftp://hub/", true}, Case{"FTPS://hub/", true}, Case{"sftp://hub/in/", true},
        Case{"https://hub/rep", false}, Case{"file:///srv/in/", false}}) {
    SCOPED_TRACE(c.send);
    (void)disk_.DeleteFile("/bbs/velk-node.sent");
    settings_.send = c.send;
    settings_.sendWaitSeconds = 600;
    auto runAt = [&](platform::LocalTime t) {
      clock_.Set(t);
      transport_.calls.clear();
      lines_.clear();
      levels_of_lines_.clear();
      disk_.AddFile(kHostRep, "host rep");
      EXPECT_EQ(Run(), kExitDone) << Report();
      EXPECT_EQ(*std::max_element(levels_of_lines_.begin(), levels_of_lines_.end()), Level::kStep)
          << Report();
      return transport_.calls.size() == 1;  // sent
    };
    EXPECT_TRUE(runAt(first));
    // 599 seconds later, over midnight.
    EXPECT_EQ(runAt({2026, 3, 8, 0, 5, 1}), !c.waits);
    if (!c.waits) continue;
    EXPECT_TRUE(Has(kHostRep));
    EXPECT_THAT(Report(), HasSubstr("send: /host/HOSTPKT.REP waits: the last REP packet went to "
                                    "the host at 2026-03-07 23:55:02 +0000"));
    EXPECT_THAT(Report(), HasSubstr("the next one goes 600 seconds (SEND_WAIT) after it"));
    EXPECT_TRUE(runAt({2026, 3, 8, 0, 5, 2}));
    EXPECT_FALSE(Has(kHostRep));
    // The clock put back: the wait starts anew from now.
    EXPECT_FALSE(runAt({2026, 3, 8, 0, 0, 0}));
    EXPECT_FALSE(runAt({2026, 3, 8, 0, 9, 59}));
    EXPECT_TRUE(runAt({2026, 3, 8, 0, 10, 0}));
    // A record that cannot be read counts as an upload just now.
    ASSERT_TRUE(disk_.ReplaceFile("/bbs/velk-node.sent", "garbage"));
    EXPECT_FALSE(runAt({2026, 3, 9, 0, 0, 0}));
  }
}

// No inbound packet for STALE_DAYS: one warning a day naming FETCH and
// what to try, counted from the last packet, or from the first run when
// none has come; never with STALE_DAYS = 0, and not once a packet came.
TEST_F(ExchangeTest, SilenceOfStaleDaysIsToldOnceADay) {
  const std::string url = "https://hub/HOSTPKT.QWK";
  settings_.fetch = url;
  auto runAt = [&](platform::LocalTime t) {
    clock_.Set(t);
    lines_.clear();
    levels_of_lines_.clear();
    EXPECT_EQ(Run(), kExitDone) << Report();
    return Report().find("silence: ") != std::string::npos;
  };
  transport_.remote[url] = QwkPacket(1);
  EXPECT_FALSE(runAt({2026, 3, 7, 9, 5, 2}));
  transport_.remote.clear();
  EXPECT_FALSE(runAt({2026, 3, 14, 9, 5, 1}));
  EXPECT_TRUE(runAt({2026, 3, 14, 9, 5, 2}));
  EXPECT_THAT(Report(), HasSubstr("silence: no packet has come from https://hub/HOSTPKT.QWK since "
                                  "2026-03-07 09:05:02 +0000 (7 days; STALE_DAYS is 7)"));
  EXPECT_THAT(Report(), HasSubstr("run velk-node --check on this SETTINGS file"));
  EXPECT_EQ(*std::max_element(levels_of_lines_.begin(), levels_of_lines_.end()), Level::kWarning);
  // Every 15 minutes, but told once a day.
  EXPECT_FALSE(runAt({2026, 3, 14, 9, 20, 2}));
  EXPECT_FALSE(runAt({2026, 3, 15, 9, 5, 1}));
  EXPECT_TRUE(runAt({2026, 3, 15, 9, 5, 2}));
  settings_.staleDays = 0;
  EXPECT_FALSE(runAt({2026, 3, 20, 9, 5, 2}));
  settings_.staleDays = 7;
  // A packet again: quiet for another STALE_DAYS.
  transport_.remote[url] = QwkPacket(2);
  EXPECT_FALSE(runAt({2026, 3, 21, 9, 5, 2}));
  transport_.remote.clear();
  EXPECT_FALSE(runAt({2026, 3, 27, 9, 5, 2}));
  EXPECT_TRUE(runAt({2026, 3, 28, 9, 5, 2}));

  // No packet ever: silence counts from the first run. A damaged state is
  // said and taken as empty.
  disk_.AddFile("/bbs/velk-node.state", "velk-node state 1\nreceived garbage\n");
  EXPECT_FALSE(runAt({2026, 4, 1, 0, 0, 0}));
  EXPECT_THAT(Report(), HasSubstr("start: /bbs/velk-node.state is damaged; taken as empty"));
  EXPECT_FALSE(runAt({2026, 4, 7, 23, 0, 0}));
  EXPECT_TRUE(runAt({2026, 4, 8, 0, 0, 0}));
  EXPECT_THAT(Report(), HasSubstr("silence: no packet has ever come from https://hub/HOSTPKT.QWK "
                                  "since 2026-04-01 00:00:00 +0000"));
}

// A "not found" is no packet this time only at a URL a packet came from:
// the transport is told so; a setup fault (a wrong URL, a refused login)
// is exit status 78.
TEST_F(ExchangeTest, TheTransportHearsWhetherAPacketCameFromTheUrl) {
  settings_.fetch = "http://hub/HOSTPKT.QWK";
  EXPECT_EQ(Run(), kExitDone) << Report();
  transport_.remote["http://hub/HOSTPKT.QWK"] = QwkPacket(1);
  EXPECT_EQ(Run(), kExitDone) << Report();
  transport_.remote.clear();
  EXPECT_EQ(Run(), kExitDone) << Report();
  settings_.fetch = "http://hub/other/";
  transport_.fetchOutcome["http://hub/other/HOSTPKT.QWK"] = {
      TransferOutcome::kSetupFault, "the host answered HTTP 404, and no packet has come"};
  lines_.clear();
  EXPECT_EQ(Run(), kExitConfig) << Report();
  EXPECT_THAT(transport_.cameBefore, ElementsAre(false, false, true, false));
  EXPECT_THAT(Report(), HasSubstr("fetch: FAILED: http://hub/other/HOSTPKT.QWK: the host answered "
                                  "HTTP 404, and no packet has come"));
  EXPECT_THAT(Report(), HasSubstr("finished: a configuration fault; exit status 78"));
}

// The hub busy or out of reach: a step line (the LOG's) and exit status
// 75 until the state has lasted BUSY_HOURS, a warning after; an answer
// ends the state. Out of reach where nothing ever went or came: heard at
// once.
TEST_F(ExchangeTest, ABusyHubIsHeardOnlyAfterBusyHours) {
  struct Row {
    const char* what;
    bool send;  // the send is busy, else the fetch
    TransferOutcome outcome;
    bool workedBefore;
    bool heardAtOnce;
  };
  const std::string fetchUrl = "ftp://hub/HOSTPKT.QWK";
  const std::string sendUrl = "https://hub/in";
  settings_.fetch = fetchUrl;
  settings_.send = sendUrl;
  for (const Row& row : {
           Row{"fetch busy", false, TransferOutcome::kTryLater, false, false},
           Row{"send busy", true, TransferOutcome::kTryLater, false, false},
           Row{"fetch out of reach", false, TransferOutcome::kUnreachable, true, false},
           Row{"send out of reach", true, TransferOutcome::kUnreachable, true, false},
           Row{"fetch never reached", false, TransferOutcome::kUnreachable, false, true},
           Row{"send never reached", true, TransferOutcome::kUnreachable, false, true},
       }) {
    SCOPED_TRACE(row.what);
    (void)disk_.DeleteFile("/bbs/velk-node.state");
    transport_ = FakeTransport();
    if (row.workedBefore) {
      clock_.Set({2026, 3, 7, 8, 0, 0});
      transport_.remote[fetchUrl] = QwkPacket(1);
      disk_.AddFile(kHostRep, "host rep");
      ASSERT_EQ(Run(), kExitDone) << Report();
      transport_.remote.clear();
    }
    const TransferResult busy{row.outcome, "the host answered 421 (busy)"};
    auto runAt = [&](platform::LocalTime t, TransferResult answer) {
      clock_.Set(t);
      lines_.clear();
      levels_of_lines_.clear();
      disk_.AddFile(kHostRep, "host rep");
      if (row.send) {
        transport_.sendOutcome = answer;
      } else {
        transport_.fetchOutcome[fetchUrl] = answer;
      }
      const bool busyNow = answer.outcome == row.outcome;
      EXPECT_EQ(Run(), busyNow ? kExitTryLater : kExitDone) << Report();
      if (busyNow) {
        EXPECT_THAT(Report(), HasSubstr(row.send ? "send: https://hub/in: the host answered 421"
                                                 : "fetch: ftp://hub/HOSTPKT.QWK: the host "
                                                   "answered 421"));
      }
      return *std::max_element(levels_of_lines_.begin(), levels_of_lines_.end());
    };
    const Level quiet = row.heardAtOnce ? Level::kWarning : Level::kStep;
    EXPECT_EQ(runAt({2026, 3, 7, 9, 0, 0}, busy), quiet) << Report();
    EXPECT_EQ(runAt({2026, 3, 7, 14, 59, 59}, busy), quiet) << Report();
    if (row.heardAtOnce) {
      EXPECT_THAT(Report(), HasSubstr("no packet has gone to or come from this URL yet"));
      continue;
    }
    EXPECT_THAT(Report(), HasSubstr("finished: the hub is busy or out of reach, try again later; "
                                    "exit status 75"));
    EXPECT_EQ(runAt({2026, 3, 7, 15, 0, 0}, busy), Level::kWarning) << Report();
    EXPECT_THAT(Report(), HasSubstr("; so since 2026-03-07 09:00:00 +0000, BUSY_HOURS (6) or "
                                    "longer"));
    // Answered: the next busy spell starts anew.
    (void)runAt({2026, 3, 7, 15, 15, 0},
                {row.send ? TransferOutcome::kDone : TransferOutcome::kNothingThere, ""});
    EXPECT_EQ(runAt({2026, 3, 7, 21, 0, 0}, busy), Level::kStep) << Report();
    settings_.busyHours = 0;
    EXPECT_EQ(runAt({2026, 3, 7, 21, 15, 0}, busy), Level::kWarning) << Report();
    settings_.busyHours = 6;
  }
}

// The exit status of a run: a setup fault before a failure before a busy
// hub before done.
TEST_F(ExchangeTest, TheExitStatusPerCase) {
  struct Row {
    const char* what;
    TransferOutcome fetch;
    int importStatus;
    int exit;
  };
  settings_.fetch = "ftp://hub/HOSTPKT.QWK";
  settings_.import = "board import [FILE]";
  for (const Row& row : {
           Row{"nothing to do", TransferOutcome::kNothingThere, 0, kExitDone},
           Row{"busy", TransferOutcome::kTryLater, 0, kExitTryLater},
           Row{"out of reach", TransferOutcome::kUnreachable, 0, kExitTryLater},
           Row{"a failed transfer", TransferOutcome::kFailed, 0, kExitFailed},
           Row{"busy, and the board failed", TransferOutcome::kTryLater, 3, kExitFailed},
           Row{"a login refused", TransferOutcome::kSetupFault, 0, kExitConfig},
           Row{"a login refused, and the board failed", TransferOutcome::kSetupFault, 3,
               kExitConfig},
       }) {
    SCOPED_TRACE(row.what);
    transport_.fetchOutcome["ftp://hub/HOSTPKT.QWK"] = {row.fetch, "why"};
    disk_.AddFile(kNodeRep, "node rep");
    levels_["board import /node/NODEPKT.REP"] = row.importStatus;
    lines_.clear();
    EXPECT_EQ(Run(), row.exit) << Report();
    EXPECT_THAT(lines_.back(), HasSubstr("exit status " + std::to_string(row.exit)));
  }
}

// velk's own standard error goes to the report: a step line (the LOG's
// alone) when velk ended with errorlevel 0, a failure's when it did not.
TEST_F(ExchangeTest, VelksOwnErrorsReachStandardErrorOnlyWhenItFailed) {
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    disk_.AddFile(kHostQwk, QwkPacket(level + 1));  // new to the ledger
    std::string errorFile;
    runner_.SetAction([&](const platform::Command& c, const std::string&) {
      errorFile = c.errorFile;
      disk_.AddFile(c.errorFile, "ERROR! HOSTPKT.QWK: \x1b[2Jdamaged\r\n\r\nrecovered\n");
      return platform::RunResult{true, level};
    });
    lines_.clear();
    levels_of_lines_.clear();
    EXPECT_EQ(Run(), level == 0 ? kExitDone : kExitFailed) << Report();
    EXPECT_EQ(errorFile, "/bbs/velk-node.velk-errors");
    EXPECT_FALSE(Has(errorFile));
    const Level shown = level == 0 ? Level::kStep : Level::kFailure;
    // After the start's line, before the step's own.
    ASSERT_GE(lines_.size(), 4u);
    EXPECT_THAT(lines_[1],
                HasSubstr(" velk: velk HOSTPKT I said: ERROR! HOSTPKT.QWK: ?[2Jdamaged"));
    EXPECT_THAT(lines_[2], HasSubstr(" velk: velk HOSTPKT I said: recovered"));
    EXPECT_THAT(lines_[3], HasSubstr("velk HOSTPKT I ended with errorlevel"));
    EXPECT_EQ(levels_of_lines_[1], shown);
    EXPECT_EQ(levels_of_lines_[2], shown);
    (void)disk_.DeleteFile(kHostQwk);
  }
}

TEST_F(ExchangeTest, AWaitingHostPacketIsConvertedNotFetchedAgain) {
  settings_.fetch = "ftp://hub/HOSTPKT.QWK";
  // The lower-case name must be recognised as the host's packet, and the file must later be
  // deleted under the name it really has. The fetch is skipped because its result would take the
  // waiting packet's place.
  disk_.AddFile("/host/hostpkt.qwk", "left from before");
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_TRUE(transport_.calls.empty());
  EXPECT_THAT(ran_, ElementsAre("velk HOSTPKT I"));
  EXPECT_FALSE(Has("/host/hostpkt.qwk"));
}

TEST_F(ExchangeTest, AFailedConversionKeepsItsPacket) {
  // Level 2 is left out because it means "no net status" and leads to a second attempt with the
  // mirrored file. Here -1 stands for a command that cannot start.
  for (int level : {1, 3, -1}) {
    SCOPED_TRACE(level);
    // The contents are the same in all three rounds, and each round must try the conversion again.
    // A failed conversion must therefore not enter the ledger, or the next round would discard the
    // packet as already converted.
    for (const char* packet : {kHostQwk, kNodeQwk}) disk_.AddFile(packet, "packet");
    levels_ = {{"velk HOSTPKT I", level}, {"velk HOSTPKT O", level}};
    lines_.clear();
    EXPECT_EQ(Run(), kExitFailed);
    EXPECT_TRUE(Has(kHostQwk));
    EXPECT_TRUE(Has(kNodeQwk));
    std::string how =
        level < 0 ? " cannot start" : " ended with errorlevel " + std::to_string(level);
    EXPECT_THAT(Report(), HasSubstr("inbound: FAILED: velk HOSTPKT I" + how +
                                    "; /host/HOSTPKT.QWK kept for the next run"));
    EXPECT_THAT(Report(), HasSubstr("outbound: FAILED: velk HOSTPKT O" + how +
                                    "; /node/NODEPKT.QWK kept for the next run"));
  }
}

// The outbound step runs for the node packet, for the control message
// queue, or both; velk itself sends the queue and renames it.
TEST_F(ExchangeTest, OutboundRunsForTheNodePacketOrTheControlQueue) {
  struct Case {
    bool packet, queue;
    int level;
    bool ran;
    const char* says;
  };
  const Case cases[] = {
      {false, false, 0, false, "outbound: no /node/NODEPKT.QWK; nothing to convert"},
      {false, true, 0, true,
       "outbound: velk HOSTPKT O ended with errorlevel 0 (no /node/NODEPKT.QWK, only "
       "/bbs/HOSTPKT.CTL)"},
      {false, true, 1, true,
       "outbound: FAILED: velk HOSTPKT O ended with errorlevel 1; /bbs/HOSTPKT.CTL kept"},
      {true, true, 0, true, "outbound: velk HOSTPKT O ended with errorlevel 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.packet) + std::to_string(c.queue) + std::to_string(c.level));
    for (const char* f : {kNodeQwk, "/bbs/HOSTPKT.CTL"}) (void)disk_.DeleteFile(f);
    if (c.packet) disk_.AddFile(kNodeQwk, "node qwk");
    if (c.queue) disk_.AddFile("/bbs/HOSTPKT.CTL", "2005 ADD\r\n");
    levels_ = {{"velk HOSTPKT O", c.level}};
    ran_.clear();
    lines_.clear();
    EXPECT_EQ(Run(), c.level == 0 ? kExitDone : kExitFailed) << Report();
    EXPECT_EQ(ran_.size(), c.ran ? 1u : 0u);
    EXPECT_THAT(Report(), HasSubstr(c.says));
    EXPECT_EQ(Has("/bbs/HOSTPKT.CTL"), c.queue);  // velk's, never velk-node's to remove
  }
}

TEST_F(ExchangeTest, NoNetStatusConvertsWithTheMirroredFile) {
  disk_.AddFile(kHostQwk, "packet");
  // Mirroring swaps the sides, so the outbound direction of NODEPKT.CFG reads /host/HOSTPKT.QWK.
  // That is why the second command is "velk NODEPKT O" although an inbound packet is being
  // converted.
  disk_.AddFile("/bbs/NODEPKT.CFG", kMirrored);
  levels_["velk HOSTPKT I"] = 2;
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(ran_, ElementsAre("velk HOSTPKT I", "velk NODEPKT O"));
  EXPECT_FALSE(Has(kHostQwk));
  EXPECT_THAT(Report(),
              HasSubstr("inbound: velk HOSTPKT I ended with errorlevel 2 (no net status), "
                        "then velk NODEPKT O ended with errorlevel 0; /host/HOSTPKT.QWK "
                        "removed"));
}

TEST_F(ExchangeTest, NoNetStatusWithoutAMirroredFileMovesThePacketAside) {
  struct Case {
    const char* mirrored;  // nullptr: none
    int mirroredLevel;
    std::vector<std::string> ran;
    bool aside;  // else kept as it is
    std::string why;
  };
  // A mirrored file for another packet would convert something else.
  std::string other = kMirrored;
  other.replace(0, 7, "OTHERPK");
  for (const Case& c : {
           Case{nullptr, 0, {"velk HOSTPKT I"}, true, " and there is no NODEPKT.CFG: "},
           Case{other.c_str(),
                0,
                {"velk HOSTPKT I"},
                true,
                " and NODEPKT.CFG does not read /host/HOSTPKT.QWK: "},
           // The mirrored run failing is a fault of its own: the packet stays.
           Case{kMirrored,
                1,
                {"velk HOSTPKT I", "velk NODEPKT O"},
                false,
                ", then velk NODEPKT O ended with errorlevel 1; /host/HOSTPKT.QWK kept"},
       }) {
    SCOPED_TRACE(c.mirrored ? c.mirrored : "none");
    (void)disk_.DeleteFile("NODEPKT.CFG");
    (void)disk_.DeleteFile("/host/HOSTPKT.QWK.NONET");
    if (c.mirrored) disk_.AddFile("/bbs/NODEPKT.CFG", c.mirrored);
    disk_.AddFile(kHostQwk, "packet");
    levels_ = {{"velk HOSTPKT I", 2}, {"velk NODEPKT O", c.mirroredLevel}};
    ran_.clear();
    lines_.clear();
    EXPECT_EQ(Run(), kExitFailed);
    EXPECT_EQ(ran_, c.ran);
    EXPECT_EQ(Has(kHostQwk), !c.aside);
    EXPECT_EQ(Has("/host/HOSTPKT.QWK.NONET"), c.aside);
    EXPECT_THAT(Report(), HasSubstr("(no net status)" + c.why));
  }
  EXPECT_THAT(Report(), Not(HasSubstr("NONET")));
}

TEST_F(ExchangeTest, PacketsWithoutNetStatusGoAsideTheNewestThreeKeptAndTheNextIsConverted) {
  settings_.fetch = "ftp://hub/HOSTPKT.QWK";
  const std::string url = settings_.fetch;
  levels_["velk HOSTPKT I"] = 2;
  for (int i = 1; i <= 4; ++i) {
    transport_.remote[url] = QwkPacket(i);
    lines_.clear();
    EXPECT_EQ(Run(), kExitFailed);
    EXPECT_FALSE(Has(kHostQwk));
  }
  // Newest first; the first packet is gone.
  EXPECT_EQ(disk_.Contents("/host/HOSTPKT.QWK.NONET"), QwkPacket(4));
  EXPECT_EQ(disk_.Contents("/host/HOSTPKT.QWK.NONET.1"), QwkPacket(3));
  EXPECT_EQ(disk_.Contents("/host/HOSTPKT.QWK.NONET.2"), QwkPacket(2));
  EXPECT_FALSE(Has("/host/HOSTPKT.QWK.NONET.3"));
  EXPECT_THAT(
      Report(),
      HasSubstr("inbound: FAILED: velk HOSTPKT I ended with errorlevel 2 (no net status) and "
                "there is no NODEPKT.CFG: the packet carries no net status (no NETFLAGS.DAT), "
                "which a hub sends only with control files on in the node account's QWK "
                "settings; moved aside as /host/HOSTPKT.QWK.NONET, and the next run fetches the "
                "next packet. The hub has already moved its pointers past these messages: turn "
                "the control files on at the hub"));
  EXPECT_THAT(Report(), HasSubstr("To convert the kept packet, write NODEPKT.CFG with velkcfg"));
  EXPECT_THAT(Report(), HasSubstr("then rename /host/HOSTPKT.QWK.NONET to /host/HOSTPKT.QWK"));
  // The hub's control files turned on: the next packet is fetched and
  // converted, and the kept ones stay.
  levels_.clear();
  transport_.remote[url] = QwkPacket(5);
  ran_.clear();
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(ran_, ElementsAre("velk HOSTPKT I"));
  EXPECT_FALSE(Has(kHostQwk));
  EXPECT_TRUE(Has("/host/HOSTPKT.QWK.NONET"));
  // A kept packet renamed back once a mirrored file is there is converted.
  disk_.AddFile("/bbs/NODEPKT.CFG", kMirrored);
  ASSERT_TRUE(disk_.Rename("/host/HOSTPKT.QWK.NONET", kHostQwk));
  transport_.remote.clear();
  levels_["velk HOSTPKT I"] = 2;
  ran_.clear();
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(ran_, ElementsAre("velk HOSTPKT I", "velk NODEPKT O"));
  EXPECT_FALSE(Has(kHostQwk));
}

TEST_F(ExchangeTest, ImportRemovesTheRepPacketOnlyWhenItSucceeded) {
  settings_.import = "board 'import rep' [FILE] --quiet";
  disk_.AddFile(kNodeRep, "rep");
  // The key has no quotes, while the report expected below shows the command with its quotes kept
  // and the placeholder filled in.
  levels_["board import rep /node/NODEPKT.REP --quiet"] = 4;
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_TRUE(Has(kNodeRep));
  EXPECT_THAT(Report(),
              HasSubstr("import: FAILED: \"board 'import rep' /node/NODEPKT.REP --quiet\" "
                        "ended with exit status 4; /node/NODEPKT.REP kept"));

  // The REP kept by the failed run is still on the disk, so this run imports that same file
  // without anything being added.
  levels_.clear();
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_FALSE(Has(kNodeRep));
  // A board that took the file away itself is as good.
  disk_.AddFile(kNodeRep, "rep");
  effects_["board import rep /node/NODEPKT.REP --quiet"] = [&] {
    // The file is gone before the exchange comes to remove it, and that must not count as a failed
    // step.
    EXPECT_TRUE(disk_.DeleteFile(kNodeRep));
  };
  EXPECT_EQ(Run(), kExitDone) << Report();
}

TEST_F(ExchangeTest, ExportWaitsWhileAnEarlierNodePacketIsThere) {
  settings_.exportCommand = "board export [FILE]";
  disk_.AddFile(kNodeQwk, "earlier");
  EXPECT_EQ(Run(), kExitDone) << Report();
  // The board's export is not run, since it would write to the name the earlier packet still
  // occupies. That packet goes through the outbound conversion in this run, which frees the name
  // for a later export.
  EXPECT_THAT(ran_, ElementsAre("velk HOSTPKT O"));
  EXPECT_THAT(Report(), HasSubstr("export: /node/NODEPKT.QWK of an earlier run is still there"));
}

TEST_F(ExchangeTest, AFailedExportIsReportedAndWhatItLeftIsConverted) {
  settings_.exportCommand = "board export [FILE]";
  levels_["board export /node/NODEPKT.QWK"] = 1;
  EXPECT_EQ(Run(), kExitFailed);
  // The scripted export fails and creates no file, so there is no node packet and the outbound
  // conversion does not start.
  EXPECT_THAT(ran_, ElementsAre("board export /node/NODEPKT.QWK"));
  EXPECT_THAT(Report(), HasSubstr("export: FAILED: \"board export /node/NODEPKT.QWK\" ended with "
                                  "exit status 1"));
}

TEST_F(ExchangeTest, AFailedSendKeepsTheRepPacketForTheNextRun) {
  // This URL does not end in a slash, so it is used whole: the far end gets HOST.REP although the
  // local file is HOSTPKT.REP.
  settings_.send = "sftp://hub/in/HOST.REP";
  disk_.AddFile(kHostRep, "host rep");
  transport_.sendOutcome = {TransferOutcome::kFailed, "Login denied"};
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_EQ(disk_.Contents(kHostRep), "host rep");
  EXPECT_THAT(Report(), HasSubstr("send: FAILED: sftp://hub/in/HOST.REP: Login denied; "
                                  "/host/HOSTPKT.REP kept"));

  transport_.sendOutcome = {TransferOutcome::kDone, ""};
  EXPECT_EQ(Run(), kExitDone);
  EXPECT_FALSE(Has(kHostRep));
  EXPECT_EQ(transport_.remote["sftp://hub/in/HOST.REP"], "host rep");
}

// The same packet offered again (a drop box, an unconfirmed download) is
// converted once; a new one after it is converted again.
TEST_F(ExchangeTest, APacketServedAgainCrossesOnce) {
  settings_.fetch = "file:///drop/HOSTPKT.QWK";
  settings_.exportCommand = "board export [FILE]";
  const std::string first = QwkPacket(2);
  transport_.remote["file:///drop/HOSTPKT.QWK"] = first;
  const std::string nodePacket = QwkPacket(1);
  // Each run exports the same bytes anew, because the run before removed the file. The outbound
  // side thus meets a repeated packet just as the inbound side does.
  effects_["board export /node/NODEPKT.QWK"] = [&] { disk_.AddFile(kNodeQwk, nodePacket); };
  for (int run = 0; run < 3; ++run) {
    lines_.clear();
    EXPECT_EQ(Run(), kExitDone) << Report();
    EXPECT_FALSE(Has(kHostQwk));
    EXPECT_FALSE(Has(kNodeQwk));
  }
  // `ran_` was not cleared in the loop, so this counts over all three runs. `lines_` was, so the
  // report checked below is that of the third run alone.
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "velk HOSTPKT I"), 1);
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "velk HOSTPKT O"), 1);
  EXPECT_THAT(Report(), HasSubstr("inbound: /host/HOSTPKT.QWK was converted before; removed, "
                                  "not converted again"));
  EXPECT_THAT(Report(), HasSubstr("outbound: /node/NODEPKT.QWK was converted before"));
  // A different number of messages gives different contents, which the ledger does not know
  // although the URL and file name are the same.
  transport_.remote["file:///drop/HOSTPKT.QWK"] = QwkPacket(3);
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "velk HOSTPKT I"), 2);

  // A damaged ledger is a warning and counts as empty.
  disk_.AddFile("/bbs/velk-node.ledger", "velk-node ledger 1\nnot an entry\n");
  transport_.remote["file:///drop/HOSTPKT.QWK"] = first;
  lines_.clear();
  levels_of_lines_.clear();
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(Report(), HasSubstr("start: /bbs/velk-node.ledger is damaged; taken as empty"));
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "velk HOSTPKT I"), 3);
  EXPECT_THAT(disk_.Contents("/bbs/velk-node.ledger"),
              ::testing::StartsWith("velk-node ledger 1\n"));
}

// The ledger knows a packet by its message file: the same one packed anew
// (another member beside it) is not converted again, and an entry of the
// whole packet, as older ledgers hold, still counts. Votes are no messages.
TEST_F(ExchangeTest, APacketPackedAnewIsKnownByItsMessageFile) {
  settings_.fetch = "file:///drop/HOSTPKT.QWK";
  const std::string url = "file:///drop/HOSTPKT.QWK";
  transport_.remote[url] = QwkPacket(2, 3);
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(Report(), HasSubstr("summary: 2 messages fetched"));
  transport_.remote[url] = QwkPacket(2, 3, "NEWS");
  lines_.clear();
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(Report(), HasSubstr("inbound: /host/HOSTPKT.QWK was converted before"));
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "velk HOSTPKT I"), 1);

  const std::string older = QwkPacket(4, 0, "DOOR.ID");
  disk_.AddFile("/drop/OLD.QWK", older);
  std::unique_ptr<platform::File> file = disk_.Open("/drop/OLD.QWK", platform::OpenMode::kRead);
  ASSERT_TRUE(file);
  const std::string wholePacket = Fingerprint(*file);
  (void)file->Close();
  ASSERT_EQ(wholePacket.size(), 32u);
  disk_.AddFile("/bbs/velk-node.ledger",
                "velk-node ledger 1\n" + wholePacket + " H 2025-12-24 10:00:00\n");
  transport_.remote[url] = older;
  lines_.clear();
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(Report(), HasSubstr("inbound: /host/HOSTPKT.QWK was converted before"));
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "velk HOSTPKT I"), 1);
}

// velk killed after its pack wrote the REP packet, before its record said
// so: the packet waits, neither imported nor sent, until a velk run of its
// direction has settled the record. A record that cannot be read keeps it
// too; a kept copy tells of such a pack only when there is no record.
TEST_F(ExchangeTest, ARepPacketWhosePackWasCutOffWaitsForVelk) {
  settings_.import = "board import [FILE]";
  settings_.send = "ftp://hub/";
  auto record = [](const std::string& path, bool pending) {
    common::SeenRecord r;
    common::RepRecord rep;
    rep.path = path;
    rep.fingerprints = {"XXH128 00112233445566778899aabbccddeeff"};
    if (pending) rep.pending = common::PendingPack{std::nullopt, rep.fingerprints[0], false};
    r.reps.push_back(rep);
    return common::SeenRecordText(r);
  };
  struct Row {
    const char* what;
    std::function<void(test_support::MemoryDisk&)> state;
    bool imported;
    bool sent;
    const char* said;
  };
  for (const Row& row : {
           Row{"the node REP's pack",
               [&](auto& d) { d.AddFile("/bbs/VELKSEEN.DAT", record(kNodeRep, true)); }, false,
               true,
               "import: velk's pack into /node/NODEPKT.REP was cut off before VELKSEEN.DAT said "
               "how it ended; /node/NODEPKT.REP waits until the next velk HOSTPKT I has "
               "settled it"},
           Row{"the host REP's pack",
               [&](auto& d) { d.AddFile("/bbs/VELKSEEN.DAT", record(kHostRep, true)); }, true,
               false, "send: velk's pack into /host/HOSTPKT.REP was cut off"},
           Row{"a kept copy, no record",
               [&](auto& d) { d.AddFile(common::KeptCopyPath(kNodeRep), "before"); }, false, true,
               "/node/NODEPKT.REP waits until the next velk HOSTPKT I has settled it"},
           Row{"a kept copy of a pack that never started",
               [&](auto& d) {
                 d.AddFile("/bbs/VELKSEEN.DAT", record(kNodeRep, false));
                 d.AddFile(common::KeptCopyPath(kNodeRep), "before");
               },
               true, true, "import: \"board import"},
           // Last: the directory stays.
           Row{"an unreadable record", [&](auto& d) { d.AddDir("/bbs/VELKSEEN.DAT"); }, false,
               false, "import: FAILED: VELKSEEN.DAT cannot be read"},
       }) {
    SCOPED_TRACE(row.what);
    (void)disk_.DeleteFile("/bbs/VELKSEEN.DAT");
    (void)disk_.DeleteFile(common::KeptCopyPath(kNodeRep));
    (void)disk_.DeleteFile("/bbs/velk-node.sent");  // each row's send is the first
    disk_.AddFile(kNodeRep, "node rep");
    disk_.AddFile(kHostRep, "host rep");
    row.state(disk_);
    ran_.clear();
    lines_.clear();
    transport_.calls.clear();
    Run();
    EXPECT_THAT(Report(), HasSubstr(row.said));
    EXPECT_EQ(Has(kNodeRep), !row.imported) << Report();
    EXPECT_EQ(Has(kHostRep), !row.sent) << Report();
    EXPECT_EQ(ran_.size(), row.imported ? 1u : 0u);
    EXPECT_EQ(transport_.calls.size(), row.sent ? 1u : 0u);
  }
}

// velk-node killed while the board imported: its keeper noted how the
// import ended. Ended with 0, the packet as it was: the board has it, it
// goes. Otherwise it is imported again, as after any failed import; one
// that changed since cannot be told apart and stays for the sysop.
TEST_F(ExchangeTest, AnImportAKilledRunLeftRunningIsSettledByItsNote) {
  settings_.import = "board import [FILE]";
  auto identity = [this] {
    platform::FileIdentity id = *disk_.Identity(kNodeRep);
    return std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
           std::to_string(id.size) + " " + std::to_string(id.modifiedNanoseconds);
  };
  struct Row {
    const char* what;
    std::function<std::string()> note;
    bool boardRuns;
    bool repKept;
    const char* said;
  };
  for (const Row& row : {
           Row{"ended with 0", [&] { return identity() + "\nstatus 0\n"; }, false, false,
               "import: the import a killed run left running ended with exit status 0; "
               "/node/NODEPKT.REP removed"},
           Row{"ended with 1", [&] { return identity() + "\nstatus 1\n"; }, true, false,
               "import: \"board import /node/NODEPKT.REP\" ended with exit status 0"},
           Row{"killed with its keeper", [&] { return identity() + "\n"; }, true, false,
               "import: \"board import /node/NODEPKT.REP\" ended with exit status 0"},
           Row{"ended with 0, changed since", [&] { return "1 2 3 4\nstatus 0\n"; }, false, true,
               "import: FAILED: the import a killed run left running ended with exit status 0, "
               "but /node/NODEPKT.REP changed since"},
       }) {
    SCOPED_TRACE(row.what);
    disk_.AddFile(kNodeRep, "node rep");
    disk_.AddFile("/bbs/velk-node.import", row.note());
    ran_.clear();
    lines_.clear();
    Run();
    EXPECT_THAT(Report(), HasSubstr(row.said));
    EXPECT_EQ(ran_.size(), row.boardRuns ? 1u : 0u);
    EXPECT_EQ(Has(kNodeRep), row.repKept);
    EXPECT_EQ(Has("/bbs/velk-node.import"), row.repKept);
    (void)disk_.DeleteFile(kNodeRep);
    (void)disk_.DeleteFile("/bbs/velk-node.import");
  }
  // The board's import writes to the note, which goes when it is done.
  std::string statusFile;
  runner_.SetAction([&](const platform::Command& c, const std::string&) {
    statusFile = c.statusFile;
    EXPECT_EQ(disk_.Contents("/bbs/velk-node.import"), identity() + "\n");
    return platform::RunResult{true, 0};
  });
  disk_.AddFile(kNodeRep, "node rep");
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_EQ(statusFile, "/bbs/velk-node.import");
  EXPECT_FALSE(Has("/bbs/velk-node.import"));
  EXPECT_FALSE(Has(kNodeRep));
}

// An answer that is no packet never becomes HOST.QWK: it goes aside (the
// newest three kept) and the next run fetches afresh.
TEST_F(ExchangeTest, AnAnswerThatIsNoPacketGoesAside) {
  settings_.fetch = "http://hub/HOSTPKT.QWK";
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    // The number makes each answer distinct so that the files set aside can be told apart. Its
    // length stays 6 + 1 + 7 = 14 bytes, as the report expects.
    transport_.remote["http://hub/HOSTPKT.QWK"] = "<html>" + std::to_string(run) + "</html>";
    lines_.clear();
    EXPECT_EQ(Run(), kExitFailed);
    EXPECT_THAT(Report(), HasSubstr("fetch: FAILED: http://hub/HOSTPKT.QWK: the answer (14 "
                                    "bytes) is no QWK packet; moved aside as "
                                    "/host/HOSTPKT.QWK.BAD1"));
    EXPECT_FALSE(Has(kHostQwk));
    EXPECT_FALSE(Has("/host/HOSTPKT.QWK.PART"));
    EXPECT_TRUE(ran_.empty());
  }
  // Each new file becomes BAD1 and pushes the older ones up by one. After four runs BAD1 holds
  // answer 4, BAD2 holds 3 and BAD3 holds 2, while answer 1 has dropped out.
  EXPECT_EQ(disk_.Contents("/host/HOSTPKT.QWK.BAD1"), "<html>4</html>");
  EXPECT_EQ(disk_.Contents("/host/HOSTPKT.QWK.BAD3"), "<html>2</html>");
  EXPECT_FALSE(Has("/host/HOSTPKT.QWK.BAD4"));
  // A waiting fetched packet velk cannot unpack goes aside as well.
  disk_.AddFile(kHostQwk, "PK\x03\x04 cut");
  levels_["velk HOSTPKT I"] = 1;
  transport_.remote.clear();
  lines_.clear();
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_THAT(Report(), HasSubstr("inbound: FAILED: velk HOSTPKT I ended with errorlevel 1; it "
                                  "is no QWK packet: moved aside as /host/HOSTPKT.QWK.BAD1"));
  EXPECT_FALSE(Has(kHostQwk));
}

// While velk holds the run directory, the REP packets it appends to are
// neither imported nor sent: they wait, whole, for the next run.
TEST_F(ExchangeTest, ImportExportAndSendWaitWhileVelkHoldsTheDirectory) {
  settings_.import = "board import [FILE]";
  settings_.exportCommand = "board export [FILE]";
  settings_.send = "ftp://hub/";
  disk_.AddFile(kNodeRep, "node rep");
  disk_.AddFile(kHostRep, "host rep");
  bool held = false;
  // The test itself takes the lock on the run directory, in velk's place. It is held for as long
  // as this pointer lives, so the first run meets a busy directory from start to end.
  std::unique_ptr<platform::Lock> velk = disk_.LockDirectory("/bbs", &held);
  ASSERT_TRUE(velk);
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(transport_.calls.empty());
  EXPECT_TRUE(Has(kNodeRep));
  EXPECT_TRUE(Has(kHostRep));
  EXPECT_THAT(Report(), HasSubstr("import: velk is running in /bbs; /node/NODEPKT.REP waits"));
  EXPECT_THAT(Report(), HasSubstr("send: velk is running in /bbs; /host/HOSTPKT.REP waits"));
  EXPECT_THAT(Report(), HasSubstr("export: velk is running in /bbs; the export waits"));
  // Releasing the lock is the one change between the two runs, so the second must pick up the same
  // REP packets the first left alone.
  velk.reset();
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_FALSE(Has(kNodeRep));
  EXPECT_FALSE(Has(kHostRep));
  EXPECT_THAT(ran_,
              ElementsAre("board import /node/NODEPKT.REP", "board export /node/NODEPKT.QWK"));
}

// A command past its bound is killed with all it started (the runner's
// part): its step fails, its packet stays, and the line says what the
// command may have done.
TEST_F(ExchangeTest, CommandsPastTheirBoundsAreKilledAndTheirPacketsKept) {
  settings_.import = "board import [FILE]";
  settings_.exportCommand = "board export [FILE]";
  settings_.commandTimeoutSeconds = 7;
  settings_.velkTimeoutSeconds = 11;
  disk_.AddFile(kHostQwk, QwkPacket(2));
  disk_.AddFile(kNodeRep, "node rep");
  // A hung pack: velk never ends.
  hung_ = {"velk HOSTPKT I", "board import /node/NODEPKT.REP", "board export /node/NODEPKT.QWK"};
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_THAT(timeouts_, ElementsAre(11, 7, 7));
  EXPECT_TRUE(Has(kHostQwk));
  EXPECT_TRUE(Has(kNodeRep));
  EXPECT_THAT(Report(), HasSubstr("inbound: FAILED: velk HOSTPKT I ran longer than VELK_TIMEOUT "
                                  "(11 seconds) and was killed with its archivers; "
                                  "/host/HOSTPKT.QWK kept for the next run"));
  EXPECT_THAT(Report(), HasSubstr("import: FAILED: \"board import /node/NODEPKT.REP\" ran longer "
                                  "than COMMAND_TIMEOUT (7 seconds) and was killed with all it "
                                  "started; the board may have taken part of the packet; "
                                  "/node/NODEPKT.REP kept"));
  EXPECT_THAT(Report(), HasSubstr("export: FAILED: \"board export /node/NODEPKT.QWK\" ran longer"));
  // velk's default bound lies past its own bound on its two archivers.
  EXPECT_GT(NodeSettings{}.velkTimeoutSeconds, 2 * 3600);
}

// A signal during a step: the step ends and does its bookkeeping, the
// steps after it are skipped, the run fails.
TEST_F(ExchangeTest, ASignalEndsTheRunAfterTheStepUnderWay) {
  settings_.import = "board import [FILE]";
  settings_.send = "ftp://hub/";
  disk_.AddFile(kHostQwk, QwkPacket(1));
  disk_.AddFile(kHostRep, "host rep");
  effects_["velk HOSTPKT I"] = [&] { disk_.AddFile(kNodeRep, "node rep"); };
  // The flag goes up while the import is running, and that command still returns 0. Its REP must
  // be removed as usual, or the next run would import the same messages twice. The send after it
  // is skipped.
  effects_["board import /node/NODEPKT.REP"] = [&] { stopped_ = true; };
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_THAT(ran_, ElementsAre("velk HOSTPKT I", "board import /node/NODEPKT.REP"));
  EXPECT_FALSE(Has(kNodeRep)) << "imported with exit status 0: removed";
  EXPECT_TRUE(Has(kHostRep)) << "not sent";
  EXPECT_TRUE(transport_.calls.empty());
  EXPECT_THAT(Report(), HasSubstr("import: FAILED: a signal came: the steps after import were "
                                  "skipped"));
}

// The inbound step counts the packet fetched; skipped by a signal, the
// summary still does.
TEST_F(ExchangeTest, ASignalDuringTheFetchLeavesThePacketCounted) {
  const std::string url = "file:///drop/HOSTPKT.QWK";
  settings_.fetch = url;
  transport_.remote[url] = QwkPacket(3, 2);
  transport_.duringFetch = [&] { stopped_ = true; };
  EXPECT_EQ(Run(), kExitFailed);
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(Has(kHostQwk));
  EXPECT_THAT(Report(), HasSubstr("fetch: FAILED: a signal came"));
  EXPECT_THAT(Report(), HasSubstr("summary: 3 messages fetched"));
}

// The fingerprint of a packet's message file as velk-node takes it.
std::string MemberFingerprint(const std::string& packet, const std::string& member) {
  CountingFile file(packet);
  return InspectPacket(file, member).fingerprint;
}

// velk's counts file as a run of velk leaves it: an entry for each packet
// named, by its identity on `disk` now.
struct CountEntry {
  char kind;
  std::string path;
  int64_t messages;
  std::string fingerprint;  ///< 'Q' only
};
void WriteCounts(test_support::MemoryDisk& disk, const std::vector<CountEntry>& entries) {
  common::RunCounts counts;
  for (const CountEntry& e : entries) {
    std::optional<platform::FileIdentity> id = disk.Identity(e.path);
    ASSERT_TRUE(id) << e.path;
    counts.entries.push_back({e.kind, *id, e.messages, e.fingerprint, e.path});
  }
  disk.AddFile("/bbs/VELKCNT.DAT", common::RunCountsText(counts));
}

// velk's own counts make the summary: velk-node reads no message file for
// them, and of a packet only the member list before velk has it, and the
// REP packet it sends once. The ledger's entries carry their message
// file's size, so the same message file packed anew is still known: its
// size sends velk-node to read it.
TEST_F(ExchangeTest, TheSummaryTakesVelksCounts) {
  settings_.fetch = "ftp://hub/qwk/";
  settings_.send = "ftp://hub/rep/";
  settings_.import = "board import [FILE]";
  settings_.exportCommand = "board export [FILE]";
  const std::string host = QwkPacket(3000, 0, "", true), node = QwkPacket(20000, 0, "", true);
  const std::string hostFp = MemberFingerprint(host, "MESSAGES.DAT");
  const std::string nodeFp = MemberFingerprint(node, "MESSAGES.DAT");
  transport_.remote["ftp://hub/qwk/HOSTPKT.QWK"] = host;
  // Counts other than the packets', so the summary shows whose it gives.
  effects_["velk HOSTPKT I"] = [&] {
    disk_.AddFile(kNodeRep, QwkPacket(5, 0, "", true, "NODEPKT.MSG"));
    WriteCounts(disk_, {{'Q', kHostQwk, 30, hostFp}, {'R', kNodeRep, 50, ""}});
  };
  effects_["board export /node/NODEPKT.QWK"] = [&] { disk_.AddFile(kNodeQwk, node); };
  effects_["velk HOSTPKT O"] = [&] {
    disk_.AddFile(kHostRep, QwkPacket(6, 0, "", true, "HOSTPKT.MSG"));
    WriteCounts(disk_, {{'Q', kNodeQwk, 40, nodeFp}, {'R', kHostRep, 60, ""}});
  };
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(Report(), HasSubstr("summary: 30 messages fetched, 50 imported, 40 exported, 60 "
                                  "sent; nothing kept"));
  EXPECT_LT(disk_.read[kHostQwk], static_cast<int64_t>(host.size() / 4));
  EXPECT_LT(disk_.read[kNodeQwk], static_cast<int64_t>(node.size() / 4));
  EXPECT_EQ(disk_.read[kNodeRep], 0);
  EXPECT_EQ(disk_.read[kHostRep],
            static_cast<int64_t>(transport_.remote["ftp://hub/rep/HOSTPKT.REP"].size()));
  const std::string ledger = disk_.Contents("/bbs/velk-node.ledger");
  EXPECT_THAT(ledger, HasSubstr(hostFp + " H "));
  EXPECT_THAT(ledger, HasSubstr(nodeFp + " N "));

  // Packed anew: the same message file, read to be told.
  transport_.remote["ftp://hub/qwk/HOSTPKT.QWK"] = QwkPacket(3000, 0, "NEWS", true);
  lines_.clear();
  EXPECT_EQ(Run(), kExitDone) << Report();
  EXPECT_THAT(Report(), HasSubstr("inbound: /host/HOSTPKT.QWK was converted before"));
  EXPECT_THAT(Report(), HasSubstr("summary: 3000 messages fetched"));
  EXPECT_EQ(std::count(ran_.begin(), ran_.end(), "velk HOSTPKT I"), 1);
}

// Counts velk did not write for the packet at hand are not used: the
// packet is counted as velk-node always did. A file of another packet, one
// stale since the packet changed, a foreign or damaged one, none at all
// (an older velk, a velk ended by a signal).
TEST_F(ExchangeTest, CountsThatDoNotNameThePacketAreNotUsed) {
  settings_.fetch = "file:///drop/HOSTPKT.QWK";
  settings_.import = "board import [FILE]";
  settings_.send = "file:///rep/";
  const std::string host = QwkPacket(3, 2);
  const std::string nodeRep = QwkPacket(2, 0, "", false, "NODEPKT.MSG");
  const std::string hostRep = QwkPacket(1, 0, "", false, "HOSTPKT.MSG");
  const std::string fp = MemberFingerprint(host, "MESSAGES.DAT");
  struct Row {
    const char* name;
    std::function<void()> write;  ///< run as velk ends, its packets there
  } rows[] = {
      {"none", [] {}},
      {"another packet's",
       [&] {
         disk_.AddFile("/host/OTHER.QWK", host + "x");
         disk_.AddFile("/node/OTHER.REP", nodeRep + "x");
         WriteCounts(disk_, {{'Q', "/host/OTHER.QWK", 30, fp}, {'R', "/node/OTHER.REP", 50, ""}});
       }},
      {"stale",
       [&] {
         WriteCounts(disk_, {{'Q', kHostQwk, 30, fp}, {'R', kNodeRep, 50, ""}});
         disk_.AddFile(kHostQwk, host);  // written again since
         disk_.AddFile(kNodeRep, nodeRep);
       }},
      {"another kind",
       [&] {
         WriteCounts(disk_, {{'R', kHostQwk, 30, ""}, {'Q', kNodeRep, 50, fp}});
       }},
      {"foreign", [&] { disk_.AddFile("/bbs/VELKCNT.DAT", "VELKCNT 2\nQ 1 2 3 4 5\n"); }},
      {"damaged",
       [&] {
         WriteCounts(disk_, {{'Q', kHostQwk, 30, fp}, {'R', kNodeRep, 50, ""}});
         std::string text = disk_.Contents("/bbs/VELKCNT.DAT");
         text.replace(text.find(" 30 " + fp), 4, " -1 ");
         text.replace(text.find(" 50 /node"), 4, " 5x ");
         disk_.AddFile("/bbs/VELKCNT.DAT", text);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    transport_.remote["file:///drop/HOSTPKT.QWK"] = host;
    disk_.AddFile(kHostRep, hostRep);
    (void)disk_.DeleteFile("/bbs/velk-node.ledger");
    (void)disk_.DeleteFile("/bbs/VELKCNT.DAT");
    effects_["velk HOSTPKT I"] = [&] {
      disk_.AddFile(kNodeRep, nodeRep);
      row.write();
    };
    // The host REP packet waits from before; velk names another.
    effects_["velk HOSTPKT O"] = [&] { WriteCounts(disk_, {{'R', "/node/OTHER.REP", 60, ""}}); };
    (void)disk_.DeleteFile("/node/OTHER.REP");
    disk_.AddFile("/node/OTHER.REP", hostRep);
    lines_.clear();
    EXPECT_EQ(Run(), kExitDone) << Report();
    EXPECT_THAT(Report(), HasSubstr("summary: 3 messages fetched, 2 imported, 0 exported, 1 sent"));
    // The ledger's entry is the message file's fingerprint as read here.
    EXPECT_THAT(disk_.Contents("/bbs/velk-node.ledger"), HasSubstr(fp + " H "));
  }
}

TEST(Ledger, KeepsTheNewestEntries) {
  test_support::MemoryDisk disk("/bbs");
  Ledger ledger;
  // Starts as true so that Load has to set it to false. A ledger file that does not exist yet is
  // an empty ledger and no damage.
  bool damaged = true;
  ledger.Load(disk, &damaged);
  EXPECT_FALSE(damaged);
  // Makes a distinct 32-character fingerprint for each number by padding on the left: fp(4) is 31
  // times "a" and then "4".
  auto fp = [](size_t i) {
    std::string s = std::to_string(i);
    return std::string(32 - s.size(), 'a') + s;
  };
  // Adds five entries more than the ledger keeps, numbered 0 to kLedgerEntries + 4. Numbers 0 to 4
  // must fall out, which makes fp(5) the oldest one left.
  for (size_t i = 0; i < kLedgerEntries + 5; ++i) {
    ASSERT_TRUE(ledger.Add(disk, fp(i), 'H', platform::LocalTime{2026, 3, 7, 9, 5, 2}));
  }
  // A second object reads the file back, so the checks below concern what was saved and not what
  // the first one holds in memory.
  Ledger again;
  again.Load(disk, &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_FALSE(again.Has(fp(4)));
  EXPECT_TRUE(again.Has(fp(5)));
  EXPECT_TRUE(again.Has(fp(kLedgerEntries + 4)));
  // Cut short: damaged, empty.
  std::string text = disk.Contents("/bbs/velk-node.ledger");
  disk.AddFile("/bbs/velk-node.ledger", text.substr(0, text.size() - 3));
  // `again` still holds the entries of its first Load. A damaged file must replace them with
  // nothing, so even the newest one is no longer found.
  again.Load(disk, &damaged);
  EXPECT_TRUE(damaged);
  EXPECT_FALSE(again.Has(fp(kLedgerEntries + 4)));
}

// An entry's message file size tells which packets cannot be it; an entry
// without one (an older ledger's), or a size line not of its entry, may be
// any packet. The size lines are entries to an older reader, which none matches.
TEST(Ledger, SizesTellWhichPacketsNeedAReading) {
  const std::string a(32, 'a'), b(32, 'b');
  const platform::LocalTime t{2026, 3, 7, 9, 5, 2};
  struct Row {
    const char* name;
    std::string text;  ///< the ledger's entries, after its header
    std::vector<std::pair<int64_t, bool>> mayHold;
  } rows[] = {
      {"empty", "", {{1234, false}, {-1, false}}},
      {"sizes",
       a + " H 2026-03-07 09:05:02\n" + "000000000000000000000000000004d2 H 2026-03-07 09:05:02\n" +
           b + " N 2026-03-07 09:06:00\n" +
           "00000000000000000000000000000080 N 2026-03-07 09:06:00\n",
       {{1234, true}, {128, true}, {1235, false}, {-1, true}}},
      {"one without",
       a + " H 2026-03-07 09:05:02\n" + "000000000000000000000000000004d2 H 2026-03-07 09:05:02\n" +
           b + " H 2025-12-24 10:00:00\n",
       {{1235, true}}},
      {"size line of another time",
       a + " H 2026-03-07 09:05:02\n" + "000000000000000000000000000004d2 H 2026-03-07 09:05:03\n",
       {{1235, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::MemoryDisk disk("/bbs");
    disk.AddFile("/bbs/velk-node.ledger", "velk-node ledger 1\n" + row.text);
    Ledger ledger;
    bool damaged = true;
    ledger.Load(disk, &damaged);
    EXPECT_FALSE(damaged);
    for (const auto& [size, may] : row.mayHold) EXPECT_EQ(ledger.MayHold(size), may) << size;
  }
  // Written with sizes: read back alike; every line an entry as before.
  test_support::MemoryDisk disk("/bbs");
  Ledger ledger;
  bool damaged = true;
  ledger.Load(disk, &damaged);
  ASSERT_TRUE(ledger.Add(disk, a, 'H', t, 1234));
  ASSERT_TRUE(ledger.Add(disk, b, 'N', t, 128));
  EXPECT_EQ(disk.Contents("/bbs/velk-node.ledger"),
            "velk-node ledger 1\n" + rows[1].text.substr(0, 110) + b + " N 2026-03-07 09:05:02\n" +
                "00000000000000000000000000000080 N 2026-03-07 09:05:02\n");
  Ledger again;
  again.Load(disk, &damaged);
  EXPECT_FALSE(damaged);
  EXPECT_TRUE(again.Has(a) && again.Has(b));
  EXPECT_FALSE(again.Has("000000000000000000000000000004d2"));
  EXPECT_FALSE(again.MayHold(1235));
  EXPECT_TRUE(again.MayHold(128));
}

TEST_F(ExchangeTest, WithoutItsConfigurationNothingIsTouched) {
  for (const char* cfg : {"", "; only remarks\n"}) {
    SCOPED_TRACE(cfg);
    (void)disk_.DeleteFile("HOSTPKT.CFG");
    if (*cfg) disk_.AddFile("/bbs/HOSTPKT.CFG", cfg);
    settings_.fetch = "file:///srv/HOSTPKT.QWK";
    disk_.AddFile(kNodeQwk, "node qwk");
    lines_.clear();
    EXPECT_EQ(Run(), kExitConfig);
    EXPECT_TRUE(ran_.empty());
    EXPECT_TRUE(transport_.calls.empty());
    EXPECT_TRUE(Has(kNodeQwk));
    EXPECT_THAT(Report(), HasSubstr("start: FAILED: no readable configuration HOSTPKT.CFG in /bbs; "
                                    "nothing done"));
  }
}

// Time stamps carry their zone's offset, which a record read back keeps,
// and times compare across zones (the clocks changed, the zone moved).
TEST(TimeText, TheOffsetFromUtcIsWrittenAndRead) {
  test_support::FixedClock east({2027, 1, 3, 23, 41, 32}, 330);
  test_support::FixedClock west({2027, 1, 3, 23, 41, 32}, -210);
  EXPECT_EQ(ReportLine(east.Now(), "fetch", "x"), "2027-01-03 23:41:32 +0530 fetch: x");
  EXPECT_EQ(ReportLine(west.Now(), "fetch", "x"), "2027-01-03 23:41:32 -0330 fetch: x");
  EXPECT_EQ(WithoutStamp(ReportLine(west.Now(), "fetch", "x")), "fetch: x");
  size_t used = 0;
  std::optional<platform::LocalTime> t = ParseTimeText(TimeText(west.Now()) + " rest", &used);
  ASSERT_TRUE(t);
  EXPECT_EQ(used, 25u);
  EXPECT_EQ(t->utcOffsetMinutes, -210);
  EXPECT_EQ(SecondsBetween(east.Now(), west.Now()), (330 + 210) * 60);
  ASSERT_TRUE(ParseTimeText("2027-01-03 23:41:32\n", &used));
  EXPECT_EQ(ParseTimeText("2027-01-03 23:41:32\n", &used)->utcOffsetMinutes, kNoOffset);
  EXPECT_FALSE(ParseTimeText("2027-13-03 23:41:32 +0000", &used));
}

// A configuration velk would refuse stops the exchange before any fetch.
TEST_F(ExchangeTest, AConfigurationVelkRefusesTouchesNothing) {
  std::string cfg = disk_.Contents("/bbs/HOSTPKT.CFG");
  const size_t unpack = cfg.find("PKUNZIP");
  ASSERT_NE(unpack, std::string::npos) << cfg;
  disk_.AddFile("/bbs/HOSTPKT.CFG", cfg.substr(0, unpack) + "PKUNZIP\r\n");
  settings_.fetch = "file:///srv/HOSTPKT.QWK";
  disk_.AddFile(kNodeQwk, "node qwk");
  EXPECT_EQ(Run(), kExitConfig);
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(transport_.calls.empty());
  EXPECT_TRUE(Has(kNodeQwk));
  EXPECT_THAT(Report(), HasSubstr("start: FAILED: HOSTPKT.CFG line "));
  EXPECT_THAT(Report(), HasSubstr(": the unpack command \"PKUNZIP\" holds no [FILE]"));
}

TEST(BoardCommand, WordsAndThePlaceholder) {
  // The placeholder is matched in any case, alone or inside a word. Quotes group "two words" into
  // one program word and remain in the DOS text, where the command is a single string.
  platform::Command c = BoardCommand("import \"two words\" -f[File] [FILE]", "/n/N.REP");
  EXPECT_THAT(c.programWords, ElementsAre("import", "two words", "-f/n/N.REP", "/n/N.REP"));
  EXPECT_TRUE(c.packetFile.empty());
  EXPECT_EQ(c.dosText, "import \"two words\" -f/n/N.REP /n/N.REP");
  // Without a placeholder the path is not appended, so a command that finds its packet by itself
  // gets just its own words.
  EXPECT_THAT(BoardCommand("toss --all", "/x").programWords, ElementsAre("toss", "--all"));
}

TEST(UrlFor, ADirectoryGetsTheName) {
  // The final slash decides: with it the name is appended, without it the URL is taken as the
  // complete target and the given name is ignored.
  EXPECT_EQ(UrlFor("ftp://hub/in/", "HOST.REP"), "ftp://hub/in/HOST.REP");
  EXPECT_EQ(UrlFor("ftp://hub/in/UP.REP", "HOST.REP"), "ftp://hub/in/UP.REP");
}

}  // namespace
}  // namespace velk::node
