// The SETTINGS parser and the checks of the files it names.
#include "node/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace velk::node {
namespace {

TEST(ParseNodeSettings, AcceptedFiles) {
  struct Case {
    const char* text;
    NodeSettings want;
  };
  NodeSettings base;
  base.directory = "/etc/node";
  base.host = "HOSTPKT";
  auto with = [&](auto change) {
    NodeSettings s = base;
    change(s);
    return s;
  };
  for (const Case& c : {
           Case{"HOST=hostpkt", base},
           Case{"# a node\n\n   # indented remark\n\tHOST \t=  HostPkt \r\n", base},
           Case{"host = HOSTPKT\nDirectory = bbs/run\n",
                with([](NodeSettings& s) { s.directory = "/etc/node/bbs/run"; })},
           Case{"HOST = HOSTPKT\nDIRECTORY = /var/bbs\nNETRC = secret/netrc\n",
                with([](NodeSettings& s) {
                  s.directory = "/var/bbs";
                  s.netrc = "/etc/node/secret/netrc";
                })},
           // Values as they stand: quotes, "=", "#" and "$" are the command's.
           Case{"HOST = HOSTPKT\nIMPORT = board -i \"[FILE]\" a=b # $HOME\nEXPORT = x [file]\n",
                with([](NodeSettings& s) {
                  s.import = "board -i \"[FILE]\" a=b # $HOME";
                  s.exportCommand = "x [file]";
                })},
           Case{"HOST = HOSTPKT\nFETCH = ftp://node@hub.example/qwk/\nSEND = FILE:///srv/out/\n"
                "TIMEOUT = 30\n",
                with([](NodeSettings& s) {
                  s.fetch = "ftp://node@hub.example/qwk/";
                  s.send = "FILE:///srv/out/";
                  s.timeoutSeconds = 30;
                })},
           // An empty value leaves the key unset.
           Case{"HOST = HOSTPKT\nFETCH =\nDIRECTORY = \n", base},
           // A byte-order mark first, and the hub's dialect and TLS keys.
           Case{"\xEF\xBB\xBFHOST = HOSTPKT\nSEND_METHOD = put\nCONFIRM = No\nTLS = required\n"
                "CAFILE = hub.pem\nLOG = /var/log/node.log\n"
                "PINNEDKEY = sha256//YhKJKSzoTt2b5FP18fvpHo7fJYqQCjAa3HWY3tvRMwE=\n",
                with([](NodeSettings& s) {
                  s.sendMethod = SendMethod::kPut;
                  s.confirm = false;
                  s.tlsRequired = true;
                  s.caFile = "/etc/node/hub.pem";
                  s.logFile = "/var/log/node.log";
                  s.pinnedKey = "sha256//YhKJKSzoTt2b5FP18fvpHo7fJYqQCjAa3HWY3tvRMwE=";
                })},
           Case{"HOST = HOSTPKT\nCOMMAND_TIMEOUT = 60\nKNOWNHOSTS = ssh/hosts\nMAXSIZE = 5000\n"
                "VELK_TIMEOUT = 120\nIMPORT = board\timport [FILE]\n",
                with([](NodeSettings& s) {
                  s.commandTimeoutSeconds = 60;
                  s.velkTimeoutSeconds = 120;
                  s.import = "board\timport [FILE]";  // a tab is a blank
                  s.knownHosts = "/etc/node/ssh/hosts";
                  s.maxSize = 5000;
                })},
           Case{"HOST = HOSTPKT\nTLS_LEGACY_KEY = Yes\nCAFILE = hub.pem\nSEND_WAIT = 30\n",
                with([](NodeSettings& s) {
                  s.tlsLegacyKey = true;
                  s.caFile = "/etc/node/hub.pem";
                  s.sendWaitSeconds = 30;
                })},
           Case{"HOST = HOSTPKT\nTLS_LEGACY_KEY = yes\n"
                "PINNEDKEY = sha256//YhKJKSzoTt2b5FP18fvpHo7fJYqQCjAa3HWY3tvRMwE=\n",
                with([](NodeSettings& s) {
                  s.tlsLegacyKey = true;
                  s.pinnedKey = "sha256//YhKJKSzoTt2b5FP18fvpHo7fJYqQCjAa3HWY3tvRMwE=";
                })},
           Case{"HOST = HOSTPKT\nTLS_LEGACY_KEY = no\n", base},
           // 0: the silence never told, a busy hub heard at once.
           Case{"HOST = HOSTPKT\nSTALE_DAYS = 0\nBUSY_HOURS = 0\n", with([](NodeSettings& s) {
                  s.staleDays = 0;
                  s.busyHours = 0;
                })},
           Case{"HOST = HOSTPKT\nSTALE_DAYS = 14\nBUSY_HOURS = 24\n", with([](NodeSettings& s) {
                  s.staleDays = 14;
                  s.busyHours = 24;
                })},
       }) {
    SCOPED_TRACE(c.text);
    std::string error;
    std::optional<NodeSettings> s = ParseNodeSettings(c.text, "/etc/node", &error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->directory, c.want.directory);
    EXPECT_EQ(s->host, c.want.host);
    EXPECT_EQ(s->fetch, c.want.fetch);
    EXPECT_EQ(s->send, c.want.send);
    EXPECT_EQ(s->import, c.want.import);
    EXPECT_EQ(s->exportCommand, c.want.exportCommand);
    EXPECT_EQ(s->netrc, c.want.netrc);
    EXPECT_EQ(s->timeoutSeconds, c.want.timeoutSeconds);
    EXPECT_EQ(s->sendMethod, c.want.sendMethod);
    EXPECT_EQ(s->confirm, c.want.confirm);
    EXPECT_EQ(s->tlsRequired, c.want.tlsRequired);
    EXPECT_EQ(s->caFile, c.want.caFile);
    EXPECT_EQ(s->pinnedKey, c.want.pinnedKey);
    EXPECT_EQ(s->logFile, c.want.logFile);
    EXPECT_EQ(s->commandTimeoutSeconds, c.want.commandTimeoutSeconds);
    EXPECT_EQ(s->velkTimeoutSeconds, c.want.velkTimeoutSeconds);
    EXPECT_EQ(s->knownHosts, c.want.knownHosts);
    EXPECT_EQ(s->maxSize, c.want.maxSize);
    EXPECT_EQ(s->tlsLegacyKey, c.want.tlsLegacyKey);
    EXPECT_EQ(s->sendWaitSeconds, c.want.sendWaitSeconds);
  }
}

TEST(ParseNodeSettings, RefusedFiles) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    const char* error;
  };
  for (const Case& c : {
           Case{"", "no HOST"},
           Case{"# only a remark\nFETCH = file:///x\n", "no HOST"},
           Case{"HOST = A\nPASSWORD = x\n", "line 2: unknown key \"PASSWORD\""},
           Case{"HOST = A\n\nDIRECTORY /tmp\n", "line 3: not KEY = value"},
           Case{"HOST = A\nHOST = B\n", "line 2: HOST given twice"},
           Case{"HOST =\n", "line 1: HOST must be a packet name (letters, digits, _ and -)"},
           Case{"HOST = ../A\n", "line 1: HOST must be a packet name (letters, digits, _ and -)"},
           Case{"HOST = A B\n", "line 1: HOST must be a packet name (letters, digits, _ and -)"},
           Case{"HOST = A\nFETCH = gopher://hub/A.QWK\n",
                "line 2: FETCH must be an ftp, ftps, sftp, http, https or file URL"},
           Case{"HOST = A\nSEND = hub.example/in/\n", "line 2: SEND is not a URL"},
           Case{"HOST = A\nSEND = ftp://node:s3cret@hub.example/in/\n",
                "line 2: SEND holds a password; put the login in the NETRC file"},
           Case{"HOST = A\nFETCH = https://node:@hub.example/A.QWK\n",
                "line 2: FETCH holds a password; put the login in the NETRC file"},
           Case{"HOST = A\nFETCH = ftp://[bad\n", "line 2: FETCH is not a URL"},
           Case{"HOST = A\nTIMEOUT = 0\n", "line 2: TIMEOUT must be a number of seconds"},
           Case{"HOST = A\nTIMEOUT = 10s\n", "line 2: TIMEOUT must be a number of seconds"},
           Case{"HOST = A\nTIMEOUT = +10\n", "line 2: TIMEOUT must be a number of seconds"},
           // A password hidden in the user name's encoding.
           Case{"HOST = A\nSEND = ftp://node%3As3cret@hub.example/in/\n",
                "line 2: SEND holds a password; put the login in the NETRC file"},
           Case{"HOST = A\nSEND = ftp://node;AUTH=s3cret@hub.example/in/\n",
                "line 2: SEND holds a password; put the login in the NETRC file"},
           Case{"HOST = A\nSEND_METHOD = PATCH\n", "line 2: SEND_METHOD must be POST or PUT"},
           Case{"HOST = A\nCONFIRM = 1\n", "line 2: CONFIRM must be yes or no"},
           Case{"HOST = A\nMAXSIZE = 1 GiB\n", "line 2: MAXSIZE must be a number of bytes"},
           Case{"HOST = A\nCOMMAND_TIMEOUT = -1\n",
                "line 2: COMMAND_TIMEOUT must be a number of seconds"},
           Case{"HOST = A\nTLS = maybe\n", "line 2: TLS must be required or no"},
           Case{"HOST = A\nPINNEDKEY = sha256//short=\n",
                "line 2: PINNEDKEY must be sha256// and a base64 public key hash"},
           Case{"HOST = A\nTLS_LEGACY_KEY = yes\n",
                "TLS_LEGACY_KEY = yes needs CAFILE or PINNEDKEY: a weak key is taken only from "
                "the hub's own certificate"},
           Case{"HOST = A\nTLS_LEGACY_KEY = on\n", "line 2: TLS_LEGACY_KEY must be yes or no"},
           Case{"HOST = A\nSEND_WAIT = 0\n", "line 2: SEND_WAIT must be a number of seconds"},
           Case{"HOST = A\nSTALE_DAYS = 1w\n", "line 2: STALE_DAYS must be a number of days"},
           Case{"HOST = A\nBUSY_HOURS = -1\n", "line 2: BUSY_HOURS must be a number of hours"},
           Case{"HOST = A\nBUSY_HOURS = 00\n", "line 2: BUSY_HOURS must be a number of hours"},
           Case{"HOST = A\nTLS = required\nFETCH = http://hub/A.QWK\n",
                "TLS = required, but http://hub/A.QWK has no TLS; use https: or ftp:"},
           Case{"HOST = A\nVELK_TIMEOUT = 1h\n",
                "line 2: VELK_TIMEOUT must be a number of seconds"},
           // A NUL would end the URL for the password check, and the rest
           // would reach report lines; no value takes a control byte.
           Case{"HOST = A\nFETCH = ftp://node\0:s3cret@hub.example/\n"sv,
                "line 2: a control byte (0x00) in the line"},
           Case{"HOST = A\n\nIMPORT = board\rimport [FILE]\n",
                "line 3: a control byte (0x0D) in the line"},
           Case{"HOST = A\x1b\n", "line 1: a control byte (0x1B) in the line"},
           Case{"HOST = A\nLOG = a\x7f\n", "line 2: a control byte (0x7F) in the line"},
       }) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseNodeSettings(c.text, "/etc/node", &error));
    EXPECT_EQ(error, c.error);
    // The refusal never repeats a password.
    EXPECT_EQ(error.find("s3cret"), std::string::npos);
  }
}

// Every key is told in velk-node(1) and in the example SETTINGS.
TEST(SettingsKeys, EveryKeyIsDocumented) {
  auto read = [](const char* path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::string manual = read(VELK_MANUAL_DIR "/velk-node.1");
  std::string example = read(VELK_EXAMPLES_DIR "/velk-node/velk-node.conf");
  ASSERT_FALSE(manual.empty());
  for (std::string_view key : SettingsKeys()) {
    SCOPED_TRACE(key);
    EXPECT_NE(manual.find("\n.BI " + std::string(key) + " "), std::string::npos);
    // Set, or shown commented out with its default.
    EXPECT_TRUE(example.find("\n" + std::string(key) + " = ") != std::string::npos ||
                example.find("\n#" + std::string(key) + " = ") != std::string::npos);
  }
}

TEST(ParseNodeSettings, TheShippedExample) {
  std::ifstream in(VELK_EXAMPLES_DIR "/velk-node/velk-node.conf");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  std::string error;
  // Where the installed service finds it and runs it.
  std::optional<NodeSettings> s = ParseNodeSettings(text, "/etc/velk", &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->host, "HUBNET");
  EXPECT_EQ(s->directory, "/var/lib/velk/hubnet");
  EXPECT_EQ(s->netrc, "/etc/velk/hubnet.netrc");
  EXPECT_EQ(s->staleDays, kDefaultStaleDays);
  EXPECT_EQ(s->busyHours, kDefaultBusyHours);
  EXPECT_EQ(s->import, "/opt/board/bin/qwktoss import [FILE]");
}

TEST(CheckSettingsFiles, DirectoryAndNetrc) {
  test_support::TempDir dir;
  std::string netrc = dir.path() + "/netrc";
  std::ofstream(netrc) << "machine hub login node password x\n";
  NodeSettings s;
  s.directory = dir.path();
  std::string error;
  EXPECT_TRUE(CheckSettingsFiles(s, &error)) << error;

  s.directory = dir.path() + "/missing";
  EXPECT_FALSE(CheckSettingsFiles(s, &error));
  EXPECT_EQ(error, "DIRECTORY " + s.directory + " is not a directory");

  s.directory = dir.path();
  s.netrc = netrc;
  // Any bit for the group or the others: one who may write it may give
  // the hub's login to another host.
  for (mode_t mode : {0644, 0640, 0604, 0660, 0620}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    chmod(netrc.c_str(), mode);
    EXPECT_FALSE(CheckSettingsFiles(s, &error));
    EXPECT_EQ(error, "NETRC " + netrc + " may be read by others; chmod 600 it");
  }
  chmod(netrc.c_str(), 0600);
  EXPECT_TRUE(CheckSettingsFiles(s, &error)) << error;

  s.netrc = dir.path() + "/nonetrc";
  EXPECT_FALSE(CheckSettingsFiles(s, &error));
  EXPECT_EQ(error, "NETRC " + s.netrc + " is not a file");

  // Unreadable, it would silently become an anonymous login.
  s.netrc = netrc;
  chmod(netrc.c_str(), 0200);
  if (geteuid() == 0) {
    std::printf("root reads any file: the unreadable NETRC case is not checked\n");
  } else {
    EXPECT_FALSE(CheckSettingsFiles(s, &error));
    EXPECT_EQ(error, "NETRC " + netrc + " cannot be read");
  }
  chmod(netrc.c_str(), 0600);

  // sftp checks the host's key, so it needs the known hosts.
  s.fetch = "sftp://hub/HOSTPKT.QWK";
  EXPECT_FALSE(CheckSettingsFiles(s, &error));
  EXPECT_EQ(error, "an sftp URL needs a known-hosts file: set KNOWNHOSTS (there is no HOME)");
  s.knownHosts = dir.path() + "/known_hosts";
  EXPECT_FALSE(CheckSettingsFiles(s, &error));
  EXPECT_EQ(error, "the known-hosts file " + s.knownHosts + " cannot be read; sftp needs it");
  std::ofstream(s.knownHosts) << "hub ssh-ed25519 AAAA\n";
  EXPECT_TRUE(CheckSettingsFiles(s, &error)) << error;
}

TEST(ParseNodeSettings, KnownHostsDefaultsToHome) {
  std::string error;
  EXPECT_EQ(ParseNodeSettings("HOST = A\n", "/etc/node", &error, "/home/bbs")->knownHosts,
            "/home/bbs/.ssh/known_hosts");
  EXPECT_EQ(ParseNodeSettings("HOST = A\n", "/etc/node", &error, "")->knownHosts, "");
}

}  // namespace
}  // namespace velk::node
