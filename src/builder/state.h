// What the builder holds for the whole run: the setup values, the sysops'
// names, the tagline defaults and the two conference tables, plus the
// screens' common answer to "where next".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/qwk_control.h"

namespace velk::builder {

/// Width of a conference name as the tables store it.
inline constexpr size_t kNameWidth = common::kControlNameWidth;
/// The mark of a node conference chosen for the exchange (a check mark).
inline constexpr char kNetMark = static_cast<char>(251);

/// The private rule and taglines of a configuration file's conference line,
/// as they were written there (by hand, as like as not).
struct KeptLine {
  std::string privateRule;
  std::string nodeTagline;
  std::string hostTagline;
};

/// One conference of the node packet and the host conference paired with it.
struct NodeConference {
  int16_t number = 0;
  std::string name = std::string(kNameWidth, ' ');       ///< always 13 bytes
  char netMark = ' ';                                    ///< blank or kNetMark
  int16_t hostNumber = -1;                               ///< -1: not paired
  std::string hostName = std::string(kNameWidth, '\0');  ///< always 13 bytes
  int16_t hostPosition = 0;  ///< host table position last chosen; kept when unmarked
  /// From the configuration file started from: written again while marked.
  std::optional<KeptLine> keptLine;
};

/// One conference of the host packet.
struct HostConference {
  int16_t number = 0;
  std::string name = std::string(kNameWidth, ' ');  ///< always 13 bytes
  char netStatus = '\0';                            ///< zero byte: no net status granted
};

/// Positions 0 to n of the node packet's conference list, in file order.
using NodeConferenceTable = std::vector<NodeConference>;
/// Positions 0 to m of the host packet's conference list, in file order.
using HostConferenceTable = std::vector<HostConference>;

/// The six values of the setup screen.
struct SetupValues {
  std::string packCommand;
  std::string unpackCommand;
  std::string nodePacketName;  ///< upper case, no extension, once edited
  std::string nodePath;        ///< upper case, ends in "\" or "/", once edited
  std::string hostPacketName;
  std::string hostPath;
};

/// What a configuration file gives velkcfg to start from.
struct EditedConfig {
  common::ConverterSettings settings;          ///< as the converter reads them
  std::vector<common::ConferenceEntry> lines;  ///< the conference lines, in file order
};

/// A conference line of that file that was not carried over, and why.
struct LeftOutLine {
  common::ConferenceEntry entry;
  std::string nodeName;  ///< empty when the node conference is gone
  std::string hostName;  ///< empty when the host conference is gone
  std::string reason;
};

/// Everything the screens share.
struct BuilderState {
  SetupValues setup;
  std::string nodeSysop;
  std::string hostSysop;
  std::string defaultNodeTagline;
  std::string defaultHostTagline;
  std::string defaultPrivateRule = "N";
  NodeConferenceTable nodeTable = NodeConferenceTable(2);
  HostConferenceTable hostTable = HostConferenceTable(2);
  /// The host's net-status bytes as ScanNetStatus returns them.
  std::string hostNetStatus;
  /// True when those bytes are the host packet's NETFLAGS.DAT (not the
  /// bytes behind its messages).
  bool hostNetFlagsFile = false;
  /// The configuration file started from, HOSTPKT.CFG of the host packet
  /// name looked up last; its lines are carried onto every new node table.
  std::optional<EditedConfig> edited;
  std::string lookedUpHostName;
  /// The setup screen's word on that file, one or two rows.
  std::vector<std::string> setupNotice;
  /// The lines of that file the last inspection could not carry over.
  std::vector<LeftOutLine> leftOut;
  /// The host packet's CONTROL.DAT and DOOR.ID as unpacked (none when it
  /// has no DOOR.ID): velk's outbound run reads copies of them to address
  /// and check control messages.
  std::string hostControlBytes;
  std::optional<std::string> hostDoorId;
};

/// The screen a screen hands over to.
enum class Next {
  kSetup,
  kInspection,
  kLeftOut,
  kTagline,
  kExplanation,
  kPairing,
  kConfirm,
  kQuit
};

}  // namespace velk::builder
