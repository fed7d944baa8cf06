// The converter's run up to the hand-off: command line, log, configuration,
// checks, work directories and the unpack command.
#include "converter/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "support/fake_runner.h"
#include "support/fixed_clock.h"
#include "support/memory_disk.h"
#include "support/null_painter.h"
#include "support/packed_as_written.h"
#include "support/recorded_errors.h"
#include "support/screen_text.h"
#include "support/scripted_keyboard.h"

namespace velk::converter {
namespace {

using velk::test_support::FakeRunner;
using velk::test_support::FixedClock;
using velk::test_support::MemoryDisk;

// Exercises the converter from parsing the command line up to the unpack command and a first
// hand-off, with an in-memory disk, a scripted runner and a fixed clock in place of the real ones.
// Config and ConfigWith write configuration texts, and RunTest::Run passes the arguments to
// RunConverter over members that last for the whole test, so a second run sees the first one's log
// and files. Comparing the whole log pins the order of its lines. Whether the runner was called
// and whether VELKQWK exists show how far a run got before it stopped.
TEST(ParseCommandLine, Table) {
  struct Case {
    const char* text;  // already upper-cased
    const char* packet;
    const char* direction;
    bool g;
    bool nt;
    bool accepted;
  };
  // The direction is the one character behind the first blank. That is why "HOSTPKT INBOUND" gives
  // I, and why two blanks give a blank as direction and are refused. So taking a switch out of
  // "HOSTPKT /G I" must not leave two blanks behind. Without any blank no name is split off at
  // all, whereas "HOSTPKT " does give a name. ".QWK I" loses its extension and is refused for the
  // empty name that remains.
  for (const Case& c : {
           Case{"HOSTPKT I", "HOSTPKT", "I", false, false, true},
           Case{"HOSTPKT.QWK O", "HOSTPKT", "O", false, false, true},
           Case{".QWK I", "", "I", false, false, false},
           Case{"HOSTPKT I /G", "HOSTPKT", "I", true, false, true},
           Case{"HOSTPKT /G I", "HOSTPKT", "I", true, false, true},
           Case{"/G HOSTPKT I", "HOSTPKT", "I", true, false, true},
           Case{"HOSTPKT /NT O", "HOSTPKT", "O", false, true, true},
           Case{"HOSTPKT O /NT", "HOSTPKT", "O", false, true, true},
           Case{"HOSTPKT O /NT /G", "HOSTPKT", "O", true, true, true},
           Case{"HOSTPKT/G I", "HOSTPKT", "I", true, false, true},
           Case{"HOSTPKT", "", "", false, false, false},
           Case{"HOSTPKT ", "HOSTPKT", "", false, false, false},
           Case{"HOSTPKT X", "HOSTPKT", "X", false, false, false},
           Case{"HOSTPKT  I", "HOSTPKT", " ", false, false, false},
           Case{"HOSTPKT INBOUND", "HOSTPKT", "I", false, false, true},
           Case{"HOSTPKT OUT", "HOSTPKT", "O", false, false, true},
           Case{"", "", "", false, false, false},
       }) {
    SCOPED_TRACE(c.text);
    ParsedCommandLine p = ParseCommandLine(c.text);
    EXPECT_EQ(p.packetName, c.packet);
    // The direction is compared even in refused rows, where it holds whatever character was found,
    // such as X.
    EXPECT_EQ(p.direction, c.direction);
    EXPECT_EQ(p.switchG, c.g);
    EXPECT_EQ(p.switchNT, c.nt);
    EXPECT_EQ(p.Accepted(), c.accepted);
  }
  // The blank before the switch stays, so this text ends up like the row "HOSTPKT ": a name and no
  // direction.
  EXPECT_EQ(ParseCommandLine("HOSTPKT /G").remaining, "HOSTPKT ");
  // /NH apart from /NT, anywhere.
  for (const char* text : {"HOSTPKT I /NH", "/NH HOSTPKT I", "HOSTPKT /NT I /NH"}) {
    SCOPED_TRACE(text);
    ParsedCommandLine p = ParseCommandLine(text);
    EXPECT_TRUE(p.switchNH);
    // The two switches share their first letters, so the expected /NT is worked out from the text
    // itself, and /NH alone must not set it.
    EXPECT_EQ(p.switchNT, std::string_view(text).find("/NT") != std::string_view::npos);
    EXPECT_TRUE(p.Accepted());
  }
  EXPECT_FALSE(ParseCommandLine("HOSTPKT I /NT").switchNH);
  // Blanks and tabs in front are dropped, but the two at the end stay; only the letters change
  // case.
  EXPECT_EQ(CommandText(" \t hostpkt i /g  "), "HOSTPKT I /G  ");
}

// Splits the log at CR LF and leaves out the line ends. An empty or missing log gives no lines.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) {
      // An unfinished last line is marked instead of being passed off as whole: "a\r\nb" gives "a"
      // and "b<no CR LF>", so a comparison with the expected lines fails on it.
      lines.push_back(log.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(log.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string Config(const std::string& unpack = "PKUNZIP [FILE]") {
  return "; test\r\nnodepkt\r\nnode sysop\r\nhost sysop\r\nc:\\node\r\nc:\\host\r\n"
         " ; none\r\n ; none\r\nPKZIP -m [FILE]\r\n" +
         unpack + "\r\n     1,    12,  N ; GENERAL\r\n";
}

class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    // Both packet directories must exist, or a run stops at the directory check before it gets to
    // what a test is after. Tests that assign a new disk lose them and have to arrange their own.
    disk_.AddDir("/node");
    disk_.AddDir("/host");
  }
  int Run(const std::vector<std::string>& args) {
    // The platform is built anew for each run but refers to the same members, so disk, screen, log
    // and runner calls carry over from one run to the next.
    platform::Platform p{disk_, runner_, screen_, keyboard_, painter_, clock_, nullptr, errors_};
    return RunConverter(p, args, test_support::PackedAsWritten(disk_));
  }
  std::vector<std::string> Log() { return LogLines(disk_.Contents("/work/VELK.LOG")); }
  std::string Row(int row) { return velk::test_support::RowText(screen_, row); }
  std::string Screen() { return velk::test_support::ScreenText(screen_); }

  MemoryDisk disk_{"/work"};
  FakeRunner runner_;
  platform::TextScreen screen_;
  velk::test_support::ScriptedKeyboard keyboard_;
  velk::test_support::NullPainter painter_;
  // Every header line in the expected logs comes from this time. Changing it means changing
  // kHeader with it.
  FixedClock clock_{{2026, 3, 7, 9, 5, 2}};
  velk::test_support::RecordedErrors errors_;
};

const char kRule45[] = "=============================================";
// Month before day, each part filled to two digits, as the log writes the time that clock_ gives.
const char kHeader[] = "Date: 03-07-2026   Time: 09:05:02   VELK 2.10";

TEST_F(RunTest, UsageErrorLeavesFiveLogLines) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"hostpkt"}, {"hostpkt", ""}, {"HOSTPKT", "X"}, {}}) {
    SCOPED_TRACE(args.size());
    // The log is appended to, so the previous case's lines would otherwise come first. The
    // relative name resolves to /work.
    disk_.DeleteFile("VELK.LOG");
    errors_.lines.clear();
    std::string tail;
    // Rebuilds the text that the log should quote: arguments joined by one blank, then in
    // capitals. {"hostpkt", ""} therefore becomes "HOSTPKT " with its blank at the end.
    for (size_t i = 0; i < args.size(); ++i) tail += (i ? " " : "") + args[i];
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& ch : tail) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(Run(args), 1);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{kRule45, kHeader, "     Command line: \"" + tail + "\"",
                                        "     ERROR: Incomplete command line syntax",
                                        "     Exiting with DOS Errorlevel 1"}));
    EXPECT_TRUE(runner_.Calls().empty());
    // An ERROR line goes to standard error as well.
    EXPECT_EQ(errors_.Text(), "ERROR: Incomplete command line syntax\n");
  }
  // The screen is that of the last case, the run without arguments, and so quotes an empty command
  // line.
  std::string screen = Screen();
  EXPECT_NE(
      screen.find("Your command line options:  \"\"\n\nERROR: Incomplete command line syntax\n"
                  "Required Syntax:  VELK HostPacket I|O [/G]\n"),
      std::string::npos)
      << screen;
}

// A path for the packet name is refused before any file is opened or
// written: no log, no lock taken, nothing unpacked.
TEST_F(RunTest, PathAsPacketNameIsRefusedBeforeAnyFile) {
  // With a good configuration in place, the refusal can only come from the packet name.
  disk_.AddFile("/work/HOSTPKT.CFG", Config());
  // Covers a slash, a backslash with an extension, and a path standing behind a switch, so the
  // check must look at the parsed name and not just at the first argument.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/some/dir/VERT", "I"},
                                               {"..\\VERT.QWK", "O"},
                                               {"/G", "bbs/VERT", "I"}}) {
    SCOPED_TRACE(args[0]);
    errors_.lines.clear();
    EXPECT_EQ(Run(args), 1);
    EXPECT_FALSE(disk_.HasFile("/work/VELK.LOG"));
    EXPECT_FALSE(disk_.HasDir("/work/VELKQWK"));
    EXPECT_TRUE(runner_.Calls().empty());
    // Standard error must carry the message, as there is no log to hold it; exactly one line is
    // allowed.
    ASSERT_EQ(errors_.lines.size(), 1u);
    EXPECT_TRUE(errors_.lines[0].ends_with(" holds a path; nothing done")) << errors_.lines[0];
    std::string screen = Screen();
    EXPECT_NE(screen.find(" holds a path.\nvelk runs in the directory of the configuration file"),
              std::string::npos)
        << screen;
  }
}

TEST_F(RunTest, BannerAndFooter) {
  // Stopping this early keeps the whole output on one screen, so the banner, the message and the
  // footer can be checked at fixed rows.
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);  // no configuration file
  EXPECT_EQ(Row(1),
            "VELK Version 2.10 - QWK to REP conversion utility for network node operation.");
  EXPECT_EQ(Row(1).size(), 77u);
  EXPECT_EQ(Row(2), std::string(kNoticeLine));
  EXPECT_EQ(Row(3), std::string(80, '\xcd'));
  EXPECT_EQ(Row(4), "");
  EXPECT_EQ(Row(5), "Configuration file HOSTPKT.CFG not found.");
  EXPECT_EQ(Row(6), "Looked for it in /work");
  EXPECT_EQ(Row(7), "");
  EXPECT_EQ(Row(8), std::string(80, '\xcd'));
  // The footer repeats the notice from the banner, with a shorter name and version in front.
  EXPECT_EQ(Row(9), "VELK 2.10 " + std::string(kNoticeLine));
  EXPECT_EQ(Log().back(), "     Exiting with DOS Errorlevel 1");
}

TEST_F(RunTest, LogIsAppendedToRunAfterRun) {
  // An earlier run's text must come through untouched, with the new block starting right behind
  // its line end.
  disk_.AddFile("/work/VELK.LOG", "earlier run\r\n");
  EXPECT_EQ(Run({"hostpkt", "i", "/g"}), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "earlier run", kRule45, kHeader, "     Command line: \"HOSTPKT I /G\"",
                       "     Configuration file HOSTPKT.CFG not found.",
                       "     Looked for it in /work", "     Exiting with DOS Errorlevel 1"}));
}

TEST_F(RunTest, ConfigurationErrors) {
  struct Case {
    const char* name;
    std::string contents;  // empty name: HOSTPKT.CFG is a directory
    std::vector<std::string> lines;
  };
  // A line of blanks is taken as the packet name and found empty; NODE on the next line does not
  // step in for it. A remark at the top is skipped, which leaves the second file with no name at
  // all. That file also has its name in lower case on disk, yet it is found and reported in
  // capitals.
  for (const Case& c : {
           Case{"HOSTPKT.CFG",
                "   \r\nNODE\r\n",
                {"     Problem with HOSTPKT.CFG configuration file.",
                 "     Local packet name not found."}},
           Case{"hostpkt.cfg",
                "; nothing\r\n",
                {"     Problem with HOSTPKT.CFG configuration file.",
                 "     Local packet name not found."}},
           Case{"",
                "",
                {"     Configuration file HOSTPKT.CFG not found.", "     Looked for it in /work"}},
       }) {
    SCOPED_TRACE(c.name);
    MemoryDisk disk("/work");
    // The fresh disk has no packet directories. The configuration error is still what gets
    // reported, so it is found before they are looked at.
    disk_ = disk;
    if (std::string(c.name).empty()) {
      // A directory with the right name counts as no configuration file, and the message is the
      // same as for a missing one.
      disk_.AddDir("/work/HOSTPKT.CFG");
    } else {
      disk_.AddFile(std::string("/work/") + c.name, c.contents);
    }
    EXPECT_EQ(Run({"HOSTPKT", "O"}), 1);
    std::vector<std::string> log = Log();
    std::vector<std::string> expected{kRule45, kHeader, "     Command line: \"HOSTPKT O\""};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("     Exiting with DOS Errorlevel 1");
    EXPECT_EQ(log, expected);
  }
}

// The lines of Config() with some replaced (an empty text removes the line).
std::string ConfigWith(std::map<int, std::string> replaced) {
  // Each text stands on the line whose number the errors name: settings on 2 to 10, the conference
  // line on 11.
  const std::vector<std::string> lines = {"; test",
                                          "nodepkt",
                                          "node sysop",
                                          "host sysop",
                                          "c:\\node",
                                          "c:\\host",
                                          " ; none",
                                          " ; none",
                                          "PKZIP -m [FILE]",
                                          "PKUNZIP [FILE]",
                                          "     1,    12,  N ; GENERAL"};
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Keys count from 1 like the line numbers in the messages, hence i + 1.
    auto it = replaced.find(static_cast<int>(i + 1));
    if (it == replaced.end()) {
      out += lines[i] + "\r\n";
    } else if (it->second != "<gone>") {
      // An empty replacement still writes its CR LF and so leaves an empty line in the file. Only
      // the marker "<gone>" takes the line out and moves the later ones up.
      out += it->second + "\r\n";
    }
  }
  return out;
}

// A file whose values would be read as others is refused, line named,
// before anything is unpacked: no message goes where the sysop did not pair.
TEST_F(RunTest, ABrokenConfigurationIsRefusedByItsLine) {
  struct Case {
    const char* what;
    std::string contents;
    std::string error;  // the log's line behind "ERROR: HOSTPKT.CFG "
  };
  const Case cases[] = {
      {"an empty line for a blank tagline", ConfigWith({{7, ""}}),
       "line 11: the unpack command \"     1,    12,  N\" holds no [FILE] (is a line missing "
       "above it?)."},
      {"pack and unpack lines missing", ConfigWith({{9, "<gone>"}, {10, "<gone>"}}),
       "line 9: the pack command \"     1,    12,  N\" holds no [FILE] (is a line missing above "
       "it?)."},
      {"cut short", ConfigWith({{10, "<gone>"}, {11, "<gone>"}}),
       "line 10: the file ends before the unpack command, setting 9 of 9."},
      {"a command without a program", ConfigWith({{9, "  [FILE]"}}),
       "line 9: the pack command \"  [FILE]\" names no program before [FILE]."},
      {"commas missing", ConfigWith({{11, "     0  2009  N"}}),
       "line 11: the conference line \"     0  2009  N\" has no comma after its node number."},
      {"a word for a number", ConfigWith({{11, "one, 12, N"}}),
       "line 11: the node conference \"one\" is not a number."},
      {"digits and more", ConfigWith({{11, "1, 12x, N"}}),
       "line 11: the host conference \"12x\" is not a number."},
      {"a NUL in the name", ConfigWith({{2, std::string("NODE\0PKT", 8)}}),
       "line 2: the node packet name holds a NUL byte."},
      {"a slash in the name", ConfigWith({{2, "node/pkt"}}),
       "line 2: the node packet name \"node/pkt\" is not letters, digits, \"_\" and \"-\" alone."},
      {"a blank in the name", ConfigWith({{2, "node pkt"}}),
       "line 2: the node packet name \"node pkt\" is not letters, digits, \"_\" and \"-\" alone."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new disk for each row also means a new log, so the whole log can be compared.
    disk_ = MemoryDisk("/work");
    disk_.AddFile("/work/HOSTPKT.CFG", c.contents);
    disk_.AddFile("/host/HOSTPKT.QWK", "zip");
    errors_.lines.clear();
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
    const std::string error = "ERROR: HOSTPKT.CFG " + c.error;
    EXPECT_EQ(Log(),
              (std::vector<std::string>{kRule45, kHeader, "     Command line: \"HOSTPKT I\"",
                                        "     Problem with HOSTPKT.CFG configuration file.",
                                        "     " + error, "     Exiting with DOS Errorlevel 1"}));
    // On screen the line as well, its first row up to where it wraps.
    const std::string row = Row(6);
    // The screen wraps long lines, so the row only has to be the beginning of the error. The
    // length check keeps an empty or very short row from passing.
    EXPECT_TRUE(row.size() > 40 && error.starts_with(row)) << row;
    EXPECT_EQ(errors_.Text(), error + "\n");
    EXPECT_TRUE(runner_.Calls().empty());
    // No work directory is made either: the configuration is judged before anything on disk is
    // prepared.
    EXPECT_FALSE(disk_.HasDir("/work/VELKQWK"));
  }
}

// A file saved with a byte-order mark reads as the same file without one.
TEST_F(RunTest, AByteOrderMarkIsNoPartOfTheFirstLine) {
  // With the remark in place, a mark left in front would hide its semicolon and turn the line into
  // the packet name. Without the remark, the mark would become part of the name itself.
  for (const std::string& first : {std::string("; test"), std::string("<gone>")}) {
    SCOPED_TRACE(first);  // before a remark, and before the name
    disk_ = MemoryDisk("/work");
    disk_.AddFile("/work/HOSTPKT.CFG", "\xEF\xBB\xBF" + ConfigWith({{1, first}}));
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);  // no packet
    std::vector<std::string> log = Log();
    // Makes sure that the fourth line exists before it is read by index.
    ASSERT_GE(log.size(), 5u);
    // The name NODEPKT in this line shows that the setting was read without the mark.
    EXPECT_EQ(log[3], "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP");
  }
}

// Both packet directories are looked at before anything is settled or
// unpacked: a REP that cannot be written is told at the start.
TEST_F(RunTest, PacketDirectoriesAreCheckedFirst) {
  struct Case {
    const char* what;
    std::function<void(MemoryDisk&)> arrange;
    std::string line;
  };
  // The native path in brackets tells the rows apart. With no such directory it is the name as
  // asked for, /NODE; when something is there, it is /node as the disk spells it, since the lookup
  // does not mind the case.
  const Case cases[] = {
      {"the node directory missing", [](MemoryDisk&) {},
       "ERROR: Packet directory C:\\NODE\\ does not exist (/NODE)."},
      {"a file in its place", [](MemoryDisk& d) { d.AddFile("/node", "x"); },
       "ERROR: Packet directory C:\\NODE\\ is not a directory (/node)."},
      {"the node directory read-only",
       [](MemoryDisk& d) {
         d.AddDir("/node");
         d.MakeReadOnly("/node");
       },
       "ERROR: Packet directory C:\\NODE\\ cannot be written. Permission denied (/node)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the /node that the fixture made, so each row sets up its own state for that directory.
    disk_ = MemoryDisk("/work");
    disk_.AddFile("/work/HOSTPKT.CFG", Config());
    disk_.AddFile("/host/HOSTPKT.QWK", "zip");
    c.arrange(disk_);
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
    EXPECT_EQ(Log(),
              (std::vector<std::string>{kRule45, kHeader, "     Command line: \"HOSTPKT I\"",
                                        "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
                                        "     " + c.line, "     Exiting with DOS Errorlevel 1"}));
    EXPECT_TRUE(runner_.Calls().empty());
    EXPECT_FALSE(disk_.HasDir("/work/VELKQWK"));
  }
}

TEST_F(RunTest, MissingPacket) {
  // The directories come from the fixture, so only the packet itself is lacking. The error names
  // it both as configured and by its native path.
  disk_.AddFile("/work/HOSTPKT.CFG", Config());
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kRule45, kHeader, "     Command line: \"HOSTPKT I\"",
                       "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
                       "     ERROR: C:\\HOST\\HOSTPKT.QWK not found! (/host/HOSTPKT.QWK)",
                       "     Exiting with DOS Errorlevel 1"}));
  EXPECT_FALSE(disk_.HasDir("/work/VELKQWK"));
}

TEST_F(RunTest, UnpacksInTheWorkDirectoryAndStopsWithoutMessages) {
  disk_.AddFile("/work/HOSTPKT.CFG", Config("PKUNZIP [FILE] -o *.DAT"));
  disk_.AddFile("/node/NODEPKT.QWK", "zip");
  // Left over from an interrupted run: emptied first.
  disk_.AddFile("/work/VELKQWK/OLD.DAT", "old");
  disk_.AddFile("/work/VELKREP/OLD.MSG", "old");
  // Filled while the command runs, because what counts is the state the archiver finds, not the
  // state after the run. Its single entry later also shows that the command ran once.
  std::vector<bool> emptied;
  runner_.SetAction([&](const platform::Command&, const std::string&) {
    emptied.push_back(!disk_.HasFile("/work/VELKQWK/OLD.DAT") &&
                      !disk_.HasFile("/work/VELKREP/OLD.MSG"));
    // The command claims success but unpacks nothing, so the run has to notice the missing
    // MESSAGES.DAT by itself.
    return platform::RunResult{true, 0};
  });
  // The direction "out" reverses the roles: the packet is read from the node's directory, and the
  // host's REP packet is the target.
  EXPECT_EQ(Run({"hostpkt.qwk", "out"}), 1);
  ASSERT_EQ(runner_.Calls().size(), 1u);
  const FakeRunner::Call& call = runner_.Calls()[0];
  EXPECT_EQ(call.cwd, "/work/VELKQWK");
  // The text before [FILE] keeps its own blank and gets another before the path, hence the two
  // blanks.
  EXPECT_EQ(call.command.dosText, "PKUNZIP  C:\\NODE\\NODEPKT.QWK> NUL");
  EXPECT_EQ(call.command.programWords, std::vector<std::string>{"PKUNZIP"});
  EXPECT_EQ(call.command.packetFile, "C:\\NODE\\NODEPKT.QWK");
  EXPECT_TRUE(call.command.extraWords.empty());  // text behind the placeholder is not used
  EXPECT_EQ(emptied, std::vector<bool>{true});
  // The command runs in VELKQWK, but the run must end in the directory where it started.
  EXPECT_EQ(disk_.CurrentDir(), "/work");
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kRule45, kHeader, "     Command line: \"HOSTPKT.QWK OUT\"",
                       "     NODE packet NODEPKT.QWK --> HOST packet HOSTPKT.REP",
                       "     ERROR -- MESSAGES.DAT not found.  Check original .QWK file.",
                       "     Exiting with DOS Errorlevel 1"}));
  EXPECT_NE(Screen().find("Unpacking C:\\NODE\\NODEPKT.QWK ... ERROR -- MESSAGES.DAT not found."),
            std::string::npos)
      << Screen();
}

TEST_F(RunTest, RelativePacketPathIsResolvedFromTheStartForTheArchiver) {
  // Relative packet paths, blank sysop names and taglines, and no conference lines. That is enough
  // here, since the run ends at the unpack.
  disk_.AddFile("/work/HOSTPKT.CFG",
                "nodepkt\r\n \r\n \r\npackets\\node\r\npackets\\host\r\n \r\n \r\nzip "
                "[FILE]\r\nunzip [FILE]\r\n");
  disk_.AddFile("/work/packets/host/hostpkt.qwk", "zip");
  disk_.AddDir("/work/packets/node");
  runner_.SetAction(
      [&](const platform::Command&, const std::string&) { return platform::RunResult{}; });
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  ASSERT_EQ(runner_.Calls().size(), 1u);
  // The DOS text shows the path as configured, in capitals. From VELKQWK that relative path would
  // lead nowhere, which is why the archiver's argument has to be the absolute one with the disk's
  // own spelling.
  EXPECT_EQ(runner_.Calls()[0].command.dosText, "unzip  PACKETS\\HOST\\HOSTPKT.QWK> NUL");
  EXPECT_EQ(runner_.Calls()[0].cwd, "/work/VELKQWK");
  // The archiver gets the file it was tested as, from the start directory.
  EXPECT_EQ(runner_.Calls()[0].command.packetArgument, "/work/packets/host/hostpkt.qwk");
}

TEST_F(RunTest, PathEndingInASlashGetsNoBackslash) {
  // Paths written the native way, already ending in a slash. Elsewhere a path without an ending,
  // such as c:\host, is shown as C:\HOST\.
  disk_.AddFile("/work/HOSTPKT.CFG",
                "nodepkt\r\n \r\n \r\n/bbs/node/\r\n/bbs/host/\r\n \r\n \r\nzip "
                "[FILE]\r\nunzip [FILE]\r\n");
  disk_.AddDir("/bbs/node");
  disk_.AddDir("/bbs/host");
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  EXPECT_EQ(Log()[4], "     ERROR: /BBS/HOST/HOSTPKT.QWK not found! (/bbs/host/HOSTPKT.QWK)");
}

TEST_F(RunTest, FailedUnpackNamesTheCommandAndItsStatus) {
  disk_.AddFile("/work/HOSTPKT.CFG", Config("PKUNZIP [FILE] -o"));
  disk_.AddFile("/host/HOSTPKT.QWK", "zip");
  // Neither status leaves a MESSAGES.DAT, so both end with the same error. Only 9 adds a line
  // before it, which quotes the command without its "> NUL".
  for (int status : {0, 9}) {
    SCOPED_TRACE(status);
    disk_.DeleteFile("VELK.LOG");
    runner_.SetAction([&](const platform::Command&, const std::string&) {
      return platform::RunResult{true, status};
    });
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
    std::vector<std::string> expected{kRule45, kHeader, "     Command line: \"HOSTPKT I\"",
                                      "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP"};
    if (status != 0) {
      expected.push_back(
          "     ERROR -- Unpack command \"PKUNZIP  C:\\HOST\\HOSTPKT.QWK\" ended with exit status "
          "9.");
    }
    expected.push_back("     ERROR -- MESSAGES.DAT not found.  Check original .QWK file.");
    expected.push_back("     Exiting with DOS Errorlevel 1");
    EXPECT_EQ(Log(), expected);
  }
}

// A command that never ran says so and why, never blaming the packet.
TEST_F(RunTest, AnUnpackThatCannotStartIsNamedWithItsReason) {
  disk_.AddFile("/work/HOSTPKT.CFG", Config("NOSUCHZIP [FILE]"));
  disk_.AddFile("/host/HOSTPKT.QWK", "zip");
  runner_.SetAction([&](const platform::Command&, const std::string&) {
    // The first false says the command never started, so the -1 is no exit status to report and
    // the text gives the reason. The log then ends without the line about MESSAGES.DAT.
    return platform::RunResult{false, -1, false, "Permission denied"};
  });
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  const std::string line =
      "ERROR -- Unpack command \"NOSUCHZIP  C:\\HOST\\HOSTPKT.QWK\" cannot start: Permission "
      "denied.";
  EXPECT_EQ(Log(),
            (std::vector<std::string>{kRule45, kHeader, "     Command line: \"HOSTPKT I\"",
                                      "     HOST packet HOSTPKT.QWK --> NODE packet NODEPKT.REP",
                                      "     " + line, "     Exiting with DOS Errorlevel 1"}));
  EXPECT_EQ(errors_.Text(), line + "\n");
  EXPECT_NE(Screen().find("Unpacking C:\\HOST\\HOSTPKT.QWK ... ERROR -- Unpack command"),
            std::string::npos)
      << Screen();
}

// An unpack killed past its bound may have left a part of the message
// file: the run stops all the same.
TEST_F(RunTest, AnUnpackKilledPastItsBoundStopsTheRun) {
  disk_.AddFile("/work/HOSTPKT.CFG", Config());
  disk_.AddFile("/host/HOSTPKT.QWK", "zip");
  runner_.SetAction([&](const platform::Command& cmd, const std::string& cwd) {
    // The limit travels with the command: the runner enforces it, and the converter only has to
    // set it. The error below gives it as 3600 seconds.
    EXPECT_EQ(cmd.timeoutSeconds, kArchiverTimeoutSeconds);
    // A full first block and the start of a message: the file is there, so the check for a missing
    // MESSAGES.DAT would not stop this run. The flag for the kill has to.
    disk_.AddFile(cwd + "/MESSAGES.DAT", std::string(128, ' ') + "half");
    return platform::RunResult{true, 137, true};
  });
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  std::vector<std::string> log = Log();
  // Six lines in all means that the error is followed directly by the exit line, with no attempt
  // to convert the partial file.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4],
            "     ERROR -- Unpack command \"PKUNZIP  C:\\HOST\\HOSTPKT.QWK\" ran longer than 3600 "
            "seconds and was killed.");
  EXPECT_EQ(log[5], "     Exiting with DOS Errorlevel 1");
}

TEST_F(RunTest, RunFindingTheDirectoryLockedTouchesNothing) {
  disk_.AddFile("/work/HOSTPKT.CFG", Config());
  disk_.AddFile("/host/HOSTPKT.QWK", "zip");
  // The next run would normally empty this directory, so the file's survival shows that the lock
  // is taken before the work directories are touched.
  disk_.AddFile("/work/VELKQWK/MESSAGES.DAT", "of the run that holds the lock");
  disk_.AddFile("/work/VELK.LOG", "a block being written\r\n");
  // A second disk sharing the lock table stands in for another process working in the same
  // directory.
  MemoryDisk other("/work");
  other.ShareLocks(disk_.SharedLocks());
  bool held = true;
  std::unique_ptr<platform::Lock> lock = other.LockDirectory(".", &held);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  EXPECT_EQ(errors_.Text(), "velk: another run is working in this directory; nothing done\n");
  EXPECT_EQ(Row(5), "ERROR: Another run of VELK or VELKCFG is working in this directory.");
  EXPECT_TRUE(runner_.Calls().empty());
  // The log stays as it was too: the run holding the lock may be in the middle of a block, and
  // lines from elsewhere would break it up. The refusal goes to standard error and the screen
  // instead.
  EXPECT_EQ(disk_.Contents("/work/VELK.LOG"), "a block being written\r\n");
  EXPECT_EQ(disk_.Contents("/work/VELKQWK/MESSAGES.DAT"), "of the run that holds the lock");
  lock.reset();  // once it is released, the next run goes ahead
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  EXPECT_EQ(Log().back(), "     Exiting with DOS Errorlevel 1");
  // Counts both runs together, so the one call belongs to the second run.
  EXPECT_EQ(runner_.Calls().size(), 1u);
}

TEST_F(RunTest, WorkDirectoryTakenByAFileStopsTheRun) {
  disk_.AddFile("/work/HOSTPKT.CFG", Config());
  disk_.AddFile("/host/HOSTPKT.QWK", "zip");
  // A plain file where the second work directory should be. Both directories have to be ready
  // before the unpack, so the archiver is not called.
  disk_.AddFile("/work/VELKREP", "a file in the way");
  EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
  EXPECT_TRUE(runner_.Calls().empty());
  EXPECT_EQ(Log()[4],
            "     ERROR: Work directory VELKREP cannot be made. File exists (/work/VELKREP).");
  // The file in the way is not removed or overwritten to make room.
  EXPECT_EQ(disk_.Contents("/work/VELKREP"), "a file in the way");
}

TEST_F(RunTest, HandOffWithUnpackedMessages) {
  disk_.AddFile("/work/HOSTPKT.CFG", Config());
  disk_.AddFile("/node/NODEPKT.QWK", "zip");
  // One action plays both archivers and tells them apart by directory: in VELKQWK it leaves a
  // message file, in VELKREP it writes the packet the command names.
  runner_.SetAction([&](const platform::Command& cmd, const std::string& cwd) {
    // A single block of 128 bytes, the header without messages, is enough for the run to go on.
    // The lower-case name is found all the same.
    if (cwd == "/work/VELKQWK") disk_.AddFile(cwd + "/messages.dat", std::string(128, ' '));
    if (cwd == "/work/VELKREP") disk_.AddFile(disk_.NativePath(cmd.packetFile), "rep");
    return platform::RunResult{true, 0};
  });
  int level = Run({"HOSTPKT", "O"});
  EXPECT_EQ(level, 0);
  std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[3], "     NODE packet NODEPKT.QWK --> HOST packet HOSTPKT.REP");
  EXPECT_EQ(log.back(), "     Exiting with DOS Errorlevel 0");
  EXPECT_EQ(disk_.CurrentDir(), "/work");
}

TEST_F(RunTest, UnwritableLogIsAClearError) {
  for (bool directory : {true, false}) {
    SCOPED_TRACE(directory ? "a directory in its place" : "no room");
    disk_ = MemoryDisk("/work");
    if (directory) disk_.AddDir("/work/VELK.LOG");
    // Switched on only for the second case. In the first, the directory alone has to be the reason
    // for the refusal.
    disk_.FailWrites(!directory);
    errors_.lines.clear();
    EXPECT_EQ(Run({"HOSTPKT", "I"}), 1);
    // With no log to write to, standard error and the screen are the places left to report it.
    EXPECT_EQ(errors_.Text(),
              directory ? "velk: VELK.LOG: not a regular file\n"
                        : "velk: VELK.LOG: cannot be opened for appending (/work/VELK.LOG)\n");
    EXPECT_EQ(Row(5), directory ? "ERROR: VELK.LOG is not a regular file."
                                : "ERROR: VELK.LOG cannot be opened. (/work/VELK.LOG).");
  }
}

// Only the package's own archivers, as the configuration names them by
// default, may append to a REP packet: anything more on their command
// lines, a path, or another program keeps the unpack and the whole pack.
TEST_F(RunTest, OnlyTheOwnArchiversAppend) {
  struct Case {
    std::string pack;
    std::string unpack;
    bool own;  // the runner finds them in the package's directories
    bool appends;
  };
  // Letter case, blanks at the end and a missing -m make no difference. Another switch, text
  // behind [FILE], a missing [FILE], a path before the name or a foreign program on either side
  // does. The fourth row has the same text as the first and fails only because the runner does not
  // find the programs in the package's own directories. Both commands must qualify, as the last
  // row shows with a good pack command and a foreign unpack command.
  for (const Case& c : {
           Case{"PKZIP -m [FILE]", "PKUNZIP [FILE]", true, true},
           Case{"pkzip [file]  ", "pkunzip -- [FILE]", true, false},
           Case{"pkzip [file]  ", "pkunzip [FILE]", true, true},
           Case{"PKZIP -m [FILE]", "PKUNZIP [FILE]", false, false},
           Case{"PKZIP -m -ex [FILE]", "PKUNZIP [FILE]", true, false},
           Case{"PKZIP -m [FILE] more", "PKUNZIP [FILE]", true, false},
           Case{"/opt/PKZIP -m [FILE]", "PKUNZIP [FILE]", true, false},
           Case{"PKZIP -m", "PKUNZIP [FILE]", true, false},
           Case{"ZIP -m [FILE]", "UNZIP [FILE]", true, false},
           Case{"PKZIP -m [FILE]", "UNZIP [FILE]", true, false},
       }) {
    SCOPED_TRACE(c.pack + " / " + c.unpack);
    runner_.SetOwnPrograms(c.own);
    platform::Platform p{disk_, runner_, screen_, keyboard_, painter_, clock_, nullptr, errors_};
    // The context is filled by hand with the two commands, since the decision needs no
    // configuration file, packet or run.
    RunContext run(p);
    run.Settings.PackCommand = c.pack;
    run.Settings.UnpackCommand = c.unpack;
    EXPECT_EQ(UsesOwnArchivers(run), c.appends);
  }
}

}  // namespace
}  // namespace velk::converter
