// A whole converter run on MemoryDisk: a configuration file, a QWK packet
// held as a set of member files, and a FakeRunner that unpacks and packs
// such sets the way the configured archiver would.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "converter/run.h"
#include "support/fake_runner.h"
#include "support/fixed_clock.h"
#include "support/memory_disk.h"
#include "support/null_painter.h"
#include "support/recorded_errors.h"
#include "support/rep_invariant.h"
#include "support/screen_text.h"
#include "support/scripted_keyboard.h"

namespace velk::test_support {

/// One conference line of the configuration file.
struct ConfLine {
  int node;
  int host;
  std::string rule = "Y";
  std::string nodeTagline;
  std::string hostTagline;
};

class ConversionTest : public ::testing::Test {
 protected:
  using Members = std::map<std::string, std::string>;

  ConversionTest() {
    disk_.AddDir("/host");
    disk_.AddDir("/node");
    runner_.SetAction([this](const platform::Command& c, const std::string& cwd) {
      // The archiver gets the packet as the run resolved it from the start.
      std::string packet = c.packetArgument;
      if (c.programWords.empty()) return platform::RunResult{false, -1};
      if (c.programWords[0] == "PKUNZIP") {
        auto it = archives_.find(packet);
        if (it == archives_.end()) return platform::RunResult{true, 9};
        for (const auto& [name, bytes] : it->second) disk_.AddFile(cwd + "/" + name, bytes);
        return platform::RunResult{true, 0};
      }
      if (failPack_) return platform::RunResult{true, 1};
      Members packed;
      for (const auto& [path, data] : disk_.Files()) {
        if (path.rfind(cwd + "/", 0) == 0 && path.find('/', cwd.size() + 1) == std::string::npos &&
            path != packet) {
          packed[path.substr(cwd.size() + 1)] = *data;
        }
      }
      // Every REP packet a test makes holds its pair of files as it must.
      std::string fault = RepInvariantFault(packed);
      if (!fault.empty()) ADD_FAILURE() << packet << ": " << fault;
      archives_[packet] = packed;
      disk_.AddFile(packet, "archive " + std::to_string(++packCount_));
      return platform::RunResult{true, 0};
    });
  }

  /// A new disk holding nothing but the directories, and no archives: the
  /// start of a table's next case.
  void Fresh() {
    disk_ = MemoryDisk("/work");
    disk_.AddDir("/host");
    disk_.AddDir("/node");
    archives_.clear();
  }

  /// The configuration file HOSTPKT.CFG.
  void Config(const std::vector<ConfLine>& lines, const std::string& nodeTagline = "",
              const std::string& hostTagline = "") {
    std::string t = "nodepkt\r\nnode sysop\r\nhost sysop\r\nc:\\node\r\nc:\\host\r\n";
    t += (nodeTagline.empty() ? " ;" : nodeTagline) + "\r\n";
    t += (hostTagline.empty() ? " ;" : hostTagline) + "\r\n";
    t += "PKZIP -m [FILE]\r\nPKUNZIP [FILE]\r\n";
    for (const ConfLine& l : lines) {
      t += std::to_string(l.node) + "," + std::to_string(l.host) + "," + l.rule + "," +
           l.nodeTagline + "," + l.hostTagline + "\r\n";
    }
    disk_.AddFile("/work/HOSTPKT.CFG", t);
  }

  /// The QWK packet of the direction: the host's inbound, the node's outbound.
  void Packet(char direction, Members members) {
    std::string path = direction == 'I' ? "/host/HOSTPKT.QWK" : "/node/NODEPKT.QWK";
    archives_[path] = std::move(members);
    disk_.AddFile(path, "qwk");
  }
  static std::string RepPath(char direction) {
    return direction == 'I' ? "/node/NODEPKT.REP" : "/host/HOSTPKT.REP";
  }
  static std::string MsgName(char direction) {
    return direction == 'I' ? "NODEPKT.MSG" : "HOSTPKT.MSG";
  }

  int Run(std::vector<std::string> args) {
    platform::Platform p{disk_, runner_, screen_, keyboard_, painter_, clock_, nullptr, errors_};
    return converter::RunConverter(p, args);
  }

  /// The REP message file in the REP packet packed by the run.
  std::string RepMsg(char direction) {
    auto it = archives_.find(RepPath(direction));
    if (it == archives_.end()) return "<no REP packet>";
    auto m = it->second.find(MsgName(direction));
    return m == it->second.end() ? "<no message file>" : m->second;
  }

  /// A member of the REP packet packed by the run, or "<none>".
  std::string RepMember(char direction, const std::string& name) {
    auto it = archives_.find(RepPath(direction));
    if (it == archives_.end()) return "<no REP packet>";
    auto m = it->second.find(name);
    return m == it->second.end() ? "<none>" : m->second;
  }

  /// The log's lines of the last run, from its command line on.
  std::vector<std::string> Log() {
    const std::string& log = disk_.Contents("/work/VELK.LOG");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      lines.push_back(log.substr(start, end - start));
      start = end + 2;
    }
    size_t from = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("     Command line:", 0) == 0) from = i + 1;
    }
    return std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end());
  }

  std::string Row(int row) { return velk::test_support::RowText(screen_, row); }
  std::string Screen() { return velk::test_support::ScreenText(screen_); }

  bool WorkDirsGone() { return !disk_.HasDir("/work/VELKQWK") && !disk_.HasDir("/work/VELKREP"); }

  MemoryDisk disk_{"/work"};
  FakeRunner runner_;
  platform::TextScreen screen_;
  ScriptedKeyboard keyboard_;
  NullPainter painter_;
  FixedClock clock_;
  RecordedErrors errors_;  ///< what the runs wrote to standard error
  std::map<std::string, Members> archives_;
  bool failPack_ = false;
  int packCount_ = 0;
};

}  // namespace velk::test_support
