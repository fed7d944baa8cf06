/*
 * Checks a node's setup step by step and prints each result to standard output as it is found. One
 * Checks object passes through the steps and remembers the outcome, and its Finish turns that into
 * the exit status. Settings come first because the later steps need them, so a settings file that
 * cannot be read or parsed ends the run. Other faults are counted and the run goes on, so one run
 * can show several. The host is contacted last, and only when no configuration fault was counted.
 */
#include "node/check.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/config.h"
#include "node/curl_transport.h"
#include "node/exchange.h"
#include "node/hub_state.h"
#include "node/run.h"
#include "node/settings.h"
#include "platform/file_access.h"
#include "platform/real_disk.h"
#include "platform/spawn_runner.h"

namespace velk::node {
namespace {

// Keeps two kinds of failure apart: configuration faults are counted, a host failure only sets a
// flag. Finish must come last, since it reads both.
class Checks {
 public:
  // The note goes in brackets: "velk" with the note "/usr/bin/velk" prints "velk: ok
  // (/usr/bin/velk)".
  void Ok(const std::string& what, const std::string& note = "") {
    Line(what + ": ok" + (note.empty() ? "" : " (" + note + ")"));
  }
  /// A configuration fault, and what to do about it.
  void Fault(const std::string& what, const std::string& fault) {
    Line(what + ": " + fault);
    ++faults_;
  }
  /// A configuration fault whose text names what it is about.
  void Fault(const std::string& line) {
    Line(line);
    ++faults_;
  }
  // Leaves faults_ alone, so Faulty stays false and Finish can tell a host that is down from a
  // setup that is wrong.
  void HostFault(const std::string& what, const std::string& fault) {
    Line(what + ": " + fault);
    hostFailed_ = true;
  }
  bool Faulty() const { return faults_ > 0; }
  int Finish() {
    // Configuration faults outrank a host failure. One fault prints "1 configuration fault", two
    // print "2 configuration faults". The status numbers in these texts are typed by hand, so they
    // must change together with the kExit constants.
    if (faults_ > 0) {
      Line("check: " + std::to_string(faults_) + " configuration fault" +
           (faults_ == 1 ? "" : "s") + "; exit status 78");
      return kExitConfig;
    }
    if (hostFailed_) {
      Line("check: the setup is right, but the host cannot be used now; exit status 69");
      return kExitUnavailable;
    }
    Line("check: all passed; exit status 0");
    return kExitDone;
  }

 private:
  static void Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    // Flushed line by line, so earlier results are already visible while a slow host is being
    // tried, even through a pipe.
    std::fflush(stdout);
  }
  int faults_ = 0;
  bool hostFailed_ = false;
};

void CheckDirectory(Checks& checks, const std::string& what, const std::string& native) {
  // An empty string means no fault. The advice below depends on the exact text "does not exist",
  // so it must stay in step with the wording of DirectoryWriteFault.
  std::string fault = platform::DirectoryWriteFault(native);
  if (fault.empty()) return checks.Ok(what + " " + native);
  checks.Fault(what + " " + native,
               fault + (fault == "does not exist" ? "; make it"
                                                  : "; velk and velk-node write there: chown or "
                                                    "chmod it for the user that runs them"));
}

// A board command's program, found as a run finds it.
void CheckCommand(Checks& checks, const std::string& key, const std::string& configured,
                  const std::string& directory) {
  // An unset command is a valid setup and passes.
  if (configured.empty()) return checks.Ok(key, "not set: that step is skipped");
  // Only the program's words are used from this; the command is not run.
  platform::Command command = BoardCommand(configured, "FILE");
  const std::string what = key + " \"" + configured + "\"";
  // getenv gives null when PATH is unset, and a string cannot be built from null, hence the
  // fallback list.
  const char* pathVar = std::getenv("PATH");
  std::string program =
      command.programWords.empty()
          ? ""
          : platform::FindProgram(command.programWords.front(), directory,
                                  platform::ExecutableDir(), pathVar ? pathVar : "/usr/bin:/bin");
  // An empty program has two causes, told apart below: the command holds no program word, or the
  // search found nothing.
  if (!program.empty()) return checks.Ok(what, program);
  checks.Fault(what, (command.programWords.empty()
                          ? std::string("names no program")
                          : command.programWords.front() + " is no executable file in " +
                                directory + ", beside velk-node or on PATH") +
                         "; give the program's full path, or make it executable");
}

// HOST.CFG read as velk reads it; its packet directories then checked.
void CheckConfiguration(Checks& checks, const NodeSettings& s) {
  platform::RealDisk disk(s.directory);
  const std::string name = s.host + ".CFG";
  const std::string what = name + " in " + s.directory;
  std::string bytes;
  common::ConverterSettings cfg;
  common::ConferenceMap map;
  // Each test relies on the one before it, so the first failure returns and one cause gives one
  // fault. cfg and map are used only after the parse succeeds.
  if (!disk.FileExists(name)) {
    return checks.Fault(what, "not there; write it with velkcfg in " + s.directory);
  }
  if (!common::ReadWholeFile(disk, name, &bytes)) {
    return checks.Fault(what, "cannot be read by user " + platform::CurrentUserName());
  }
  if (common::ParseConfigFile(bytes, &cfg, &map) != common::ConfigLoad::kOk) {
    return checks.Fault(what,
                        "has no node packet name (its first value); write it again "
                        "with velkcfg");
  }
  if (map.ConferenceCount() == 0) {
    return checks.Fault(what,
                        "pairs no conferences, so no message would cross; pair them "
                        "with velkcfg");
  }
  checks.Ok(what, "node packet " + cfg.LocalPacketName +
                      ", conference pairs: " + std::to_string(map.ConferenceCount()));
  // These paths come from the file just parsed, so they are checked only once it has passed.
  CheckDirectory(checks, "host packet directory", disk.NativePath(cfg.HostPacketPath));
  CheckDirectory(checks, "node packet directory", disk.NativePath(cfg.NodePacketPath));
}

void CheckHost(Checks& checks, const NodeSettings& s) {
  // Without FETCH there is nothing to probe, which still counts as a pass.
  if (s.fetch.empty()) return checks.Ok("host", "no FETCH: not tried");
  const std::string url = UrlFor(s.fetch, s.host + ".QWK");
  // "Not found" is news only where a packet has come from, as for a run.
  platform::RealDisk disk(s.directory);
  bool damaged = false;
  const HubState hub = LoadHubState(disk, &damaged);
  // The stop callback always answers no, so it never ends the probe early; the timeouts set from
  // the settings bound it.
  CurlTransport transport(
      s, [] { return false; }, disk);
  ProbeResult r = transport.Probe(url, hub.received && hub.receivedFrom == url);
  const std::string what = "host " + url;
  const std::string scheme = SchemeOf(url);
  const bool listing = scheme == "ftp" || scheme == "ftps" || scheme == "sftp";
  // Ready to append: "HTTP 404" becomes " (HTTP 404)", and an empty message adds nothing.
  const std::string said = r.message.empty() ? "" : " (" + r.message + ")";
  switch (r.outcome) {
    case ProbeOutcome::kWaits:
      // Some hubs list their packet's name whether mail waits or not.
      return checks.Ok(what,
                       (listing ? url.substr(url.rfind('/') + 1) + " is listed: a packet may wait"
                                : "a packet waits") +
                           said);
    case ProbeOutcome::kNone:
      // A web hub answers 204 for no mail; 404 and 410 are also what a
      // wrong URL gets.
      return checks.Ok(what, "no packet waits now" + said +
                                 (r.message == "HTTP 404" || r.message == "HTTP 410"
                                      ? "; if the hub shows mail for this node, the URL is wrong"
                                      : ""));
    case ProbeOutcome::kBusy:
      return checks.HostFault(what, "busy" + said + "; check again later");
    case ProbeOutcome::kLoginRefused:
      return checks.HostFault(
          what, "the login is refused" + said + "; check the login for this host in NETRC");
    // Counted as a configuration fault, unlike the busy, refused and unreachable cases: the remedy
    // is in SETTINGS, so the exit status is kExitConfig.
    case ProbeOutcome::kWrongUrl:
      return checks.Fault(what, "no such place at the host" + said + "; check FETCH");
    // Leaves the switch for the shared line below; the other cases return.
    case ProbeOutcome::kUnreachable:
      break;
  }
  checks.HostFault(what, "cannot be reached" + said +
                             "; check the host name and port in FETCH, and the network");
}

}  // namespace

int CheckNode(const std::string& path) {
  Checks checks;
  std::string text, error;
  if (!ReadSettingsFile(path, &text, &error)) {
    checks.Fault(error);  // it names the file
    return checks.Finish();
  }
  // HOME may be unset; an empty string then stands in for the null pointer.
  const char* home = std::getenv("HOME");
  std::optional<NodeSettings> s =
      ParseNodeSettings(text, NativeDirectoryOf(path), &error, home ? home : "");
  if (!s) {
    checks.Fault("SETTINGS " + path, error);
    return checks.Finish();
  }
  checks.Ok("SETTINGS " + path);
  // With an unusable DIRECTORY the configuration inside it is not looked for, which would only
  // repeat the same fault.
  std::string fault = DirectoryFault(*s);
  if (!fault.empty()) {
    checks.Fault(fault + "; make it, or set DIRECTORY");
  } else {
    CheckDirectory(checks, "DIRECTORY", s->directory);
    CheckConfiguration(checks, *s);
  }
  // All three run even if one fails, and each returns an empty string for no fault.
  for (auto check : {NetrcFault, KnownHostsFault, CaFileFault}) {
    fault = check(*s);
    if (!fault.empty()) checks.Fault(fault);
  }
  // Asked again because the loop has overwritten fault with later results.
  if (!s->netrc.empty() && NetrcFault(*s).empty()) checks.Ok("NETRC " + s->netrc);
  // The scheme was checked with SETTINGS.
  struct Url {
    const char* key;
    const std::string& url;
    const char* unset;
  };
  // The entries refer to strings inside s, which outlives the loop.
  for (const Url& u : {Url{"FETCH", s->fetch, "not set: nothing is fetched"},
                       Url{"SEND", s->send, "not set: nothing is sent"}}) {
    if (u.url.empty()) {
      checks.Ok(u.key, u.unset);
    } else {
      checks.Ok(std::string(u.key) + " " + u.url, SchemeOf(u.url));
    }
  }
  CheckCommand(checks, "IMPORT", s->import, s->directory);
  CheckCommand(checks, "EXPORT", s->exportCommand, s->directory);
  const char* pathVar = std::getenv("PATH");
  std::string velk = platform::FindProgram("velk", s->directory, platform::ExecutableDir(),
                                           pathVar ? pathVar : "/usr/bin:/bin");
  if (velk.empty()) {
    checks.Fault("velk", "neither beside velk-node nor on PATH; install it");
  } else {
    checks.Ok("velk", velk);
  }
  // A host tried with a setup that is wrong says nothing new.
  if (checks.Faulty()) {
    std::fputs("host: not tried until the faults above are mended\n", stdout);
  } else {
    CheckHost(checks, *s);
  }
  return checks.Finish();
}

}  // namespace velk::node
