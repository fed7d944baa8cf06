// The explanation screen and the conference pairing screen: which node
// conferences are exchanged, and with which host conference each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "builder/state.h"
#include "builder/toolkit.h"

namespace velk::builder {

/// Tells how the pairing screen works. F10 goes on to it, F1 back to the
/// tagline screen, Esc quits.
Next RunExplanationScreen(Toolkit& toolkit, const BuilderState& state);

/// The text typed on the highlighted, marked entry to find a host
/// conference, and that entry's pairing from before the first character,
/// which taking the whole text back restores.
struct TypedSearch {
  std::string text;
  bool found = true;
  int16_t hostNumber = -1;
  std::string hostName;
  int16_t hostPosition = 0;

  void Clear();
  /// Adds a character and selects what the text then picks; false (nothing
  /// changed) when the text is as long as a name already.
  bool Type(char c, NodeConference& e, const HostConferenceTable& hosts);
  /// Takes the last character back.
  void TakeBack(NodeConference& e, const HostConferenceTable& hosts);
  /// The 41 cells of the search row: label, text and verdict, or blanks.
  std::string Row() const;

 private:
  void Apply(NodeConference& e, const HostConferenceTable& hosts);
};

/// The pairing screen's state, apart from drawing it: the highlighted
/// position, the list row it shows in, the typed search. Handle() acts on
/// one key through a table of keys; what the key changed on the list is
/// kept for the draw that follows.
class PairingScreen {
 public:
  /// Highlight on position 0 at list row 0. `defaultRule` is the private
  /// rule of a pair without a kept line.
  PairingScreen(NodeConferenceTable& table, const HostConferenceTable& hosts,
                std::string defaultRule = "Y");

  /// Acts on one key. kPairing: the screen stays; kConfirm (F10, Esc) and
  /// kTagline (F1): it is left, with no unpaired mark behind.
  Next Handle(const std::string& key);

  /// The entry the highlight left with the last key, and the list row it
  /// was shown in; the list window scrolled when the highlight stays on its
  /// first or last row.
  struct Move {
    size_t from;
    int fromRow;
    int scroll;  ///< 0: none, -1: the window moved up a line (Down), 1: down (Up)
  };
  const std::optional<Move>& lastMove() const { return lastMove_; }
  /// True when the last key was refused (a search text that is full, or a
  /// pair refused as refusedMail() tells).
  bool lastRefused() const { return lastRefused_; }
  /// True when the last key was refused because it would pair conference
  /// 0 under private rule N: mail is private by nature, and the rule would
  /// hold all of it back. Leaving is refused while such a pair is marked.
  bool refusedMail() const { return refusedMail_; }
  /// Whether a marked pair has conference 0 on a side and rule N.
  bool RefusedPair(const NodeConference& e) const;

  size_t highlighted() const { return highlighted_; }
  /// 0 to 8: the list row of the highlighted position.
  int windowRow() const { return windowRow_; }
  /// True when the highlighted entry is marked.
  bool HighlightMarked() const;
  const TypedSearch& search() const { return search_; }
  const NodeConferenceTable& table() const { return table_; }

 private:
  using Action = Next (PairingScreen::*)();
  struct KeyAction {
    const std::string* key;
    Action action;
  };

  Next Down();
  Next Up();
  Next Space();
  Next PageDown();
  Next PageUp();
  Next First();
  Next Last();
  Next TakeBack();
  Next Leave();
  Next Back();
  Next TypeKey(char c);
  Next Act(const std::string& key);
  bool AnyRefusedPair() const;
  NodeConference* Marked();
  void SelectHostAt(int position);
  Next MoveTo(size_t target);

  NodeConferenceTable& table_;
  const HostConferenceTable& hosts_;
  size_t highlighted_ = 0;
  int windowRow_ = 0;
  TypedSearch search_;
  std::optional<Move> lastMove_;
  bool lastRefused_ = false;
  bool refusedMail_ = false;
  std::string defaultRule_;
};

/// The pairing table, highlight on the first conference. Spacebar marks and
/// pre-selects the host conference of the same name; PgUp and PgDn choose
/// another, Home and End the first and the last, and typing the start of a
/// host conference's number or name (shown on row 8; once started, Spacebar
/// types a blank) selects the first that fits. F10 and Esc go on to the
/// confirm screen, F1 back to the tagline screen. A mark without a host
/// conference never outlives its highlight.
Next RunPairingScreen(Toolkit& toolkit, BuilderState& state);

}  // namespace velk::builder
