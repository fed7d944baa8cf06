// The pairing difference, the subscription screen and the queue and copies
// it writes.
#include "builder/subscription_screen.h"

#include <gtest/gtest.h>

#include "builder/confirm_screen.h"
#include "builder_world.h"

namespace velk::builder {
namespace {

using test_support::BuilderWorld;
using test_support::FieldName;
using test_support::RowText;

// Host conferences 0 (mail), 2005, 2007, 2011, 2013; node conferences 1 to
// 4, of which those in `pairs` are marked and paired (node, host).
BuilderState StateWith(const std::vector<std::pair<int16_t, int16_t>>& pairs,
                       std::optional<std::vector<int16_t>> before) {
  // The setup order is packer, unpacker, node packet, node path, host packet, host path. The host
  // name VERT is what the files checked below are called after: VERT.CTL, VERT.DID, VERT.CDT and
  // VERT.CFG.
  BuilderState s;
  s.setup = {"PKZIP -m [FILE]", "PKUNZIP [FILE]", "NODEPKT", "\\QWK\\", "VERT", "\\QWK\\"};
  s.hostTable.clear();
  for (auto [n, name] : std::vector<std::pair<int16_t, const char*>>{
           {0, "E-mail"}, {2005, "Sync Hub"}, {2007, "Tech"}, {2011, "Ads"}, {2013, "Chat"}}) {
    HostConference h;
    h.number = n;
    h.name = FieldName(name);
    s.hostTable.push_back(h);
  }
  s.nodeTable = NodeConferenceTable(5);
  // Each entry's number equals its index, so a node number from pairs can index the table
  // directly; it has to lie in 0 to 4.
  for (int16_t i = 0; i < 5; ++i) s.nodeTable[i].number = i;
  for (auto [node, host] : pairs) {
    s.nodeTable[node].netMark = kNetMark;
    s.nodeTable[node].hostNumber = host;
  }
  // An absent list leaves edited unset, which stands for a first configuration. An empty list
  // would instead mean an edited file without lines, which is a different starting point.
  if (before) {
    s.edited.emplace();
    // Node numbers come from the position in the list: {2011, 2005} gives 1 to 2011 and 2 to 2005,
    // while {2011, 2011} makes two node conferences share one host conference.
    int16_t node = 1;
    for (int16_t host : *before) {
      common::ConferenceEntry line;
      line.NodeConference = node++;
      line.HostConference = host;
      s.edited->lines.push_back(line);
    }
  }
  return s;
}

// Keeps the order of the changes, so the comparisons below check the order as well as the numbers.
std::vector<int16_t> Numbers(const std::vector<HostChange>& changes) {
  std::vector<int16_t> n;
  for (const HostChange& c : changes) n.push_back(c.number);
  return n;
}

TEST(ChangedHostConferences, TableOfPairings) {
  using Pairs = std::vector<std::pair<int16_t, int16_t>>;
  using Numbers_ = std::vector<int16_t>;
  struct Case {
    const char* what;
    Pairs pairs;
    std::optional<Numbers_> before;
    Numbers_ starts, stops;
  };
  // The difference is taken over host numbers, not over lines. Moving 2005 from node 1 to node 3
  // therefore changes nothing, and 2011 fed twice before and once now does not stop. In the mail
  // case 3000 is not in the host table, so it yields no stop; 2007 is on both sides, and only 2005
  // is left to stop.
  const Case cases[] = {
      {"a first configuration: every pair starts",
       {{1, 2005}, {2, 2011}},
       std::nullopt,
       {2005, 2011},
       {}},
      {"as before: nothing", {{1, 2005}, {2, 2011}}, Numbers_{2011, 2005}, {}, {}},
      {"one paired, one unpaired", {{1, 2005}, {2, 2013}}, Numbers_{2005, 2011}, {2013}, {2011}},
      {"moved to another node conference", {{3, 2005}}, Numbers_{2005}, {}, {}},
      {"still fed by a second node conference", {{2, 2011}}, Numbers_{2011, 2011}, {}, {}},
      {"mail never, a conference gone from the host never",
       {{1, 0}, {2, 2007}},
       Numbers_{0, 3000, 2007, 2005},
       {},
       {2005}},
      {"an unmarked entry's pairing is not written", {}, Numbers_{2007}, {}, {2007}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuilderState s = StateWith(c.pairs, c.before);
    PairingChanges changes = ChangedHostConferences(s);
    EXPECT_EQ(Numbers(changes.starts), c.starts);
    EXPECT_EQ(Numbers(changes.stops), c.stops);
  }
  // A change carries the host conference's name along with its number, in the same form as the
  // host table holds it.
  PairingChanges one = ChangedHostConferences(StateWith({{1, 2005}}, std::nullopt));
  ASSERT_EQ(one.starts.size(), 1u);
  EXPECT_EQ(one.starts[0].name, FieldName("Sync Hub"));
}

// Bundles the in-memory world, a started toolkit and the state for one run of the screen. The
// toolkit is built from w.platform, so w must stay declared before it. Run computes the changes
// only when called, so a test can still adjust s, the disk or the queued keys after construction.
struct Screen {
  BuilderWorld w;
  Toolkit t{w.platform};
  BuilderState s;
  explicit Screen(BuilderState state) : s(std::move(state)) { t.StartUp(); }
  void Run(std::initializer_list<std::string> keys) {
    w.Keys(keys);
    RunSubscriptionScreen(t, s, ChangedHostConferences(s));
  }
};

// Door text that lists both ADD and DROP as control types. Tests that leave hostDoorId unset get a
// different note on the screen.
const std::string kSynchronet =
    "DOOR = Synchronet\r\nCONTROLNAME = SBBS\r\nCONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n";

TEST(SubscriptionScreen, EachChoiceWritesItsLines) {
  using namespace keys;
  using Lines = std::vector<std::string>;
  struct Case {
    const char* what;
    Lines keys;
    std::string queue;  ///< "": no file
  };
  // The choices form a ring: Down from the default reaches the count, a second Down the date, and
  // Up from the default wraps to the last one. The count field starts as 25, so two Backspaces
  // clear it before a new number is typed. Only the default adds a RESET line after the ADD, and
  // the DROP line is the same for every choice.
  const Case cases[] = {
      {"new only, the default", {kEnter}, "2013 ADD\r\n2013 RESET\r\n2011 DROP\r\n"},
      {"the last 25, the default N", {kDown, kF10}, "2013 ADD -25\r\n2011 DROP\r\n"},
      {"the last 50",
       {kDown, kBackspace, kBackspace, "5", "0", kF10},
       "2013 ADD -50\r\n2011 DROP\r\n"},
      {"since a date",
       {kDown, kDown, "0", "1", "/", "1", "5", "/", "2", "6", kEnter},
       "2013 ADD 01/15/26\r\n2011 DROP\r\n"},
      {"everything, by going round upward", {kUp, kF10}, "2013 ADD\r\n2011 DROP\r\n"},
      {"Esc writes nothing", {kDown, kEsc}, ""},
      // A value the hub would misread is asked again, never written.
      {"the last 0", {kDown, kBackspace, kBackspace, "0", kF10, kEsc}, ""},
      {"a date that is none",
       {kDown, kDown, "1", "3", "/", "0", "1", "/", "2", "6", kF10, kEsc},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 2005 is on both sides and drops out, which leaves 2013 to start and 2011 to stop.
    Screen sc(StateWith({{1, 2005}, {2, 2013}}, std::vector<int16_t>{2005, 2011}));
    sc.s.hostDoorId = kSynchronet;
    for (const std::string& k : c.keys) sc.w.keyboard.Type(k);
    if (!c.queue.empty()) sc.w.keyboard.Type("x");  // the pause after writing
    sc.Run({});
    if (c.queue.empty()) {
      EXPECT_FALSE(sc.w.disk.HasFile("/bbs/VERT.CTL"));
    } else {
      EXPECT_EQ(sc.w.disk.Contents("/bbs/VERT.CTL"), c.queue);
      EXPECT_EQ(RowText(sc.w.screen, 5),
                "    VERT.CTL written: the next outbound run of velk sends it.");
    }
    // No key may be left over. For the two refused values this shows that F10 did not close the
    // screen, since the Esc after it was still read.
    EXPECT_EQ(sc.w.keyboard.Pending(), 0u);
  }
}

TEST(SubscriptionScreen, ShowsTheChangesAndTheChoices) {
  Screen sc(StateWith({{1, 2005}, {2, 2013}}, std::vector<int16_t>{2005, 2011}));
  // Esc leaves without writing, so the rows checked below are still those of the screen as first
  // drawn.
  sc.Run({keys::kEsc});
  EXPECT_EQ(RowText(sc.w.screen, 5),
            "    The host conferences differ from those of the VERT.CFG you started from.");
  EXPECT_EQ(RowText(sc.w.screen, 8), "    START                                   STOP");
  EXPECT_EQ(RowText(sc.w.screen, 9), "      2013 Chat                               2011 Ads");
  EXPECT_EQ(RowText(sc.w.screen, 18), "    >  new messages only");
  EXPECT_EQ(RowText(sc.w.screen, 19), "       the last    25    messages");
  EXPECT_EQ(RowText(sc.w.screen, 21), "       everything it holds, which can mean many packets");
  // No DOOR.ID: the hub is not known to take control messages.
  EXPECT_EQ(RowText(sc.w.screen, 22),
            "    Note: the hub does not take control messages: subscribe on its QWK menu.");
  EXPECT_EQ(RowText(sc.w.screen, 24), "    Press <F10> to write VERT.CTL, <Esc> to write nothing.");
  // A hub that takes them, and what it keeps.
  Screen sync(StateWith({{1, 2005}}, std::nullopt));
  sync.s.hostDoorId = kSynchronet;
  sync.Run({keys::kEsc});
  EXPECT_EQ(RowText(sync.w.screen, 22),
            "    Note: Synchronet 3.22a does not keep these from a REP sent by FTP or HTTP.");
}

TEST(SubscriptionScreen, OnlyStopsAskNothingAndUnsentLinesStayFirst) {
  Screen sc(StateWith({}, std::vector<int16_t>{2007, 2011}));
  // The waiting line has no line end. One must be added before the new lines go in, or the first
  // DROP would run on from it and spoil both.
  sc.w.disk.AddFile("/bbs/VERT.CTL", "0 CONTROL ON");  // not sent yet
  sc.Run({keys::kDown, keys::kF10, "x"});
  EXPECT_EQ(sc.w.disk.Contents("/bbs/VERT.CTL"), "0 CONTROL ON\r\n2007 DROP\r\n2011 DROP\r\n");
  // With nothing to start there is no choice to make, so the row above the choices stays empty.
  EXPECT_EQ(RowText(sc.w.screen, 17), "");
}

TEST(SubscriptionScreen, WaitsForARunOfVelkInTheDirectory) {
  Screen sc(StateWith({{1, 2005}}, std::nullopt));
  bool held = false;
  // Takes the directory lock as a running velk would; the test keeps it until the keyboard below
  // lets it go.
  std::unique_ptr<platform::Lock> velk = sc.w.disk.LockDirectory(".", &held);
  ASSERT_TRUE(velk);
  sc.w.keyboard.Type(keys::kF10);
  // The screen says so and waits; the key it then reads lets velk finish.
  struct Releasing : platform::Keyboard {
    // Both members are references, so releasing the lock here clears the test's own pointer, and
    // keys queued earlier are still delivered first.
    test_support::ScriptedKeyboard& inner;
    std::unique_ptr<platform::Lock>& lock;
    Releasing(test_support::ScriptedKeyboard& k, std::unique_ptr<platform::Lock>& l)
        : inner(k), lock(l) {}
    std::string WaitKey() override {
      // Running out of scripted keys while the lock is held means the screen has read its F10 and
      // now waits for velk. Dropping the lock before returning another F10 lets the next attempt
      // succeed.
      if (inner.Pending() == 0 && lock) {
        lock.reset();
        return keys::kF10;
      }
      return inner.WaitKey();
    }
    // Polling goes the same way, so the lock is released whether the screen waits for a key or
    // polls for one.
    std::optional<std::string> PollKey() override { return WaitKey(); }
  } keyboard(sc.w.keyboard, velk);
  // The toolkit inside sc is tied to the plain scripted keyboard, so a second platform shares its
  // disk and screen but reads through the releasing one.
  platform::Platform p{sc.w.disk, sc.w.runner, sc.w.screen, keyboard, sc.w.painter, sc.w.clock};
  Toolkit t(p);
  RunSubscriptionScreen(t, sc.s, ChangedHostConferences(sc.s));
  EXPECT_EQ(sc.w.disk.Contents("/bbs/VERT.CTL"), "2005 ADD\r\n2005 RESET\r\n");
}

TEST(KeepHostCopies, WritesBothAndRemovesAStaleDoorId) {
  BuilderWorld w;
  BuilderState s = StateWith({}, std::nullopt);
  s.hostControlBytes = "control";
  s.hostDoorId = kSynchronet;
  ASSERT_TRUE(KeepHostCopies(w.disk, s));
  EXPECT_EQ(w.disk.Contents("/bbs/VERT.DID"), kSynchronet);
  EXPECT_EQ(w.disk.Contents("/bbs/VERT.CDT"), "control");
  // Without a DOOR.ID in the new packet the earlier copy has to go, or it would go on describing
  // the hub from old data, while the CONTROL.DAT copy stays.
  s.hostDoorId.reset();
  ASSERT_TRUE(KeepHostCopies(w.disk, s));
  EXPECT_FALSE(w.disk.HasFile("/bbs/VERT.DID"));
  EXPECT_EQ(w.disk.Contents("/bbs/VERT.CDT"), "control");
}

// Through the confirm screen: written after the configuration, and only
// when the pairs changed.
TEST(ConfirmScreen, AsksForTheSubscriptionsOnlyWhenThePairsChanged) {
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed" : "as before");
    BuilderWorld w;
    Toolkit t(w.platform);
    t.StartUp();
    BuilderState s =
        StateWith({{1, 2005}}, std::vector<int16_t>{changed ? int16_t{2011} : int16_t{2005}});
    s.hostControlBytes = "control";
    // Net status is looked up by conference number, so 2006 bytes are needed for index 2005 to
    // exist.
    s.hostNetStatus = std::string(2006, '\x01');  // granted: no second file offered
    // The first two keys write the configuration and pass its notes, the last two accept the
    // default choice and pass the pause after the queue. When the pairs are unchanged the
    // subscription screen never opens, and those last two stay unread.
    w.Keys({keys::kF10, "x", keys::kF10, "x"});
    EXPECT_EQ(RunConfirmScreen(t, s), Next::kQuit);
    EXPECT_TRUE(w.disk.HasFile("/bbs/VERT.CFG"));
    // The CONTROL.DAT copy is kept in both cases; only the queue depends on changed pairs.
    EXPECT_EQ(w.disk.Contents("/bbs/VERT.CDT"), "control");
    EXPECT_EQ(w.disk.HasFile("/bbs/VERT.CTL"), changed);
    EXPECT_EQ(w.keyboard.Pending(), changed ? 0u : 2u);
  }
}

}  // namespace
}  // namespace velk::builder
