// The explanation and conference pairing screens.
#include "builder/pairing_screen.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/dos_text.h"

namespace velk::builder {

namespace {

constexpr int kListTop = 14;  // screen row of list row 0
// Nine rows from row 14 end at row 22, just above the bottom border that DrawBox puts on row 23.
constexpr int kListRows = 9;
// One column inside the left border, which stands in column 11.
constexpr int kListColumn = 12;
constexpr int kSearchRow = 8;  // the typed search, below the PgUp/PgDn hint
// The length of the PgUp/PgDn hint. Blanks of this width erase the hint, and the search row is
// fitted to it.
constexpr size_t kHintWidth = 41;
// The typed search told on the row between the box and the key line.
constexpr int kSearchHintRow = 24;
constexpr std::string_view kSearchHint = "TYPE A NAME OR NUMBER TO FIND THE HOST CONFERENCE";
// Told there instead when a key would pair conference 0 under rule N.
constexpr std::string_view kMailRefusal =
    "CONFERENCE 0 IS MAIL, PRIVATE BY NATURE: NOT WITH RULE N";

// n must not be negative: the cast would turn it into a huge length.
std::string Repeat(int code, int n) {
  return std::string(static_cast<size_t>(n), static_cast<char>(code));
}
std::string Ch(int code) { return std::string(1, static_cast<char>(code)); }

// A title placed the way the table heading has it: from character
// (width - length) / 2 on, counted from 1.
std::string TitleField(const std::string& title, size_t width) {
  std::string field(width, ' ');
  // For "NODEPKT1 (node)", 15 characters in 26, this gives 11 / 2 - 1 = 4, the fifth character.
  // The test ahead of it keeps the half at 1 or more, so the unsigned subtraction cannot wrap; a
  // longer title starts at 0.
  size_t start = title.size() + 2 <= width ? (width - title.size()) / 2 - 1 : 0;
  // As many blanks are replaced as characters go in, so the field keeps its width and the frame
  // stays aligned; a title that is too long is cut.
  field.replace(start, std::min(title.size(), width - start), title, 0, width - start);
  return field;
}

// Each row is 51 characters wide, columns 11 to 61. The node half is 3 + 1 + 6 + 1 + 15 = 26 and
// the host half 15 + 1 + 6 = 22, so a change to one column has to be made in every string here.
void DrawBox(Toolkit& t, const BuilderState& s) {
  common::Console& c = t.console();
  c.WriteAt(Ch(201) + Repeat(205, 26) + Ch(203) + Repeat(205, 22) + Ch(187), 9, 11);
  c.WriteAt(Ch(186) + TitleField(s.setup.nodePacketName + " (node)", 26) + Ch(186) +
                TitleField(s.setup.hostPacketName + " (host)", 22) + Ch(186),
            10, 11);
  c.WriteAt(Ch(199) + Repeat(196, 3) + Ch(194) + Repeat(196, 6) + Ch(194) + Repeat(196, 15) +
                Ch(215) + Repeat(196, 15) + Ch(194) + Repeat(196, 6) + Ch(182),
            11, 11);
  c.WriteAt(Ch(186) + "Net" + Ch(179) + "Number" + Ch(179) + "     Name      " + Ch(186) +
                "     Name      " + Ch(179) + "Number" + Ch(186),
            12, 11);
  c.WriteAt(Ch(199) + Repeat(196, 3) + Ch(197) + Repeat(196, 6) + Ch(197) + Repeat(196, 15) +
                Ch(215) + Repeat(196, 15) + Ch(197) + Repeat(196, 6) + Ch(182),
            13, 11);
  // All nine rows are drawn empty first, so a table with fewer entries still shows a complete
  // frame.
  for (int row = kListTop; row < kListTop + kListRows; ++row) {
    c.WriteAt(Ch(186) + "   " + Ch(179) + "      " + Ch(179) + Repeat(' ', 15) + Ch(186) +
                  Repeat(' ', 15) + Ch(179) + "      " + Ch(186),
              row, 11);
  }
  c.WriteAt(Ch(200) + Repeat(205, 3) + Ch(207) + Repeat(205, 6) + Ch(207) + Repeat(205, 15) +
                Ch(202) + Repeat(205, 15) + Ch(207) + Repeat(205, 6) + Ch(188),
            23, 11);
}

// listRow counts within the window, 0 to 8, while position counts in the table; they differ once
// the list has scrolled. The normal colour is set again for whatever is drawn next.
void DrawRow(Toolkit& t, const NodeConferenceTable& table, size_t position, int listRow,
             uint8_t colour) {
  t.SetColour(colour);
  t.MoveTo(kListTop + listRow, kListColumn);
  t.DrawPairRow(table, position);
  t.SetColour(kNormal);
}

// A mark whose host number is still -1 has no partner. It may stand while its row is highlighted
// and is removed when the highlight or the screen is left.
void DropUnpairedMark(NodeConference& e) {
  if (e.netMark == kNetMark && e.hostNumber == -1) e.netMark = ' ';
}

// hostPosition must already be a valid index into hosts; callers set it just before.
void CopyHost(NodeConference& e, const HostConferenceTable& hosts) {
  const HostConference& h = hosts[static_cast<size_t>(e.hostPosition)];
  e.hostName = h.name;
  e.hostNumber = h.number;
}

// Whole names are compared case-blind and the first match wins. Without a match the entry is left
// as it is: marked, but unpaired until a host is chosen.
void PreSelect(NodeConference& e, const HostConferenceTable& hosts) {
  const std::string wanted = common::DosUpper(e.name);
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (common::DosUpper(hosts[i].name) == wanted) {
      e.hostName = hosts[i].name;
      e.hostNumber = hosts[i].number;
      e.hostPosition = static_cast<int16_t>(i);
      return;
    }
  }
}

// A key that is typed into the search: a printable byte. Blanks, control
// characters (Enter, Tab, Esc, Backspace) and extended keys never are.
bool IsSearchKey(const std::string& key) {
  if (key.size() != 1) return false;
  // Where char is signed, a byte above 127 would compare as negative and be refused, so accented
  // letters could not be typed without this conversion.
  const auto byte = static_cast<unsigned char>(key[0]);
  return byte > ' ' && byte != 127;
}

bool AllDigits(std::string_view text) {
  // Empty text counts as all digits, and FindHost would then pick the first host. Apply is called
  // only while text holds something.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first host conference, in table order, that the typed text picks:
// digits pick by the start of the number, and by the start of the name when
// no number starts with them (names like "2000" exist); any other text
// picks by the start of the name, letters a to z case-blind.
std::optional<size_t> FindHost(const HostConferenceTable& hosts, std::string_view typed) {
  // With hosts 120 and 12 in that order, "12" picks 120, as table order decides and not the
  // closest match. The names are tried only when no number fits: "20" finds a conference named
  // "2000" if no number starts with 20.
  if (AllDigits(typed)) {
    for (size_t i = 0; i < hosts.size(); ++i) {
      if (common::DosNumber(hosts[i].number).starts_with(typed)) return i;
    }
  }
  const std::string wanted = common::DosUpper(typed);
  for (size_t i = 0; i < hosts.size(); ++i) {
    if (common::DosUpper(hosts[i].name).starts_with(wanted)) return i;
  }
  return std::nullopt;
}

}  // namespace

Next RunExplanationScreen(Toolkit& t, const BuilderState& s) {
  const std::string node = s.setup.nodePacketName;
  const std::string host = s.setup.hostPacketName;
  t.SetColour(kNormal);
  t.ClearWorkArea();
  t.ShowCursor(false);
  const std::string lines[] = {
      "In next screen, you will be shown the conferences which are listed in",
      "the CONTROL.DAT file from your node packet, " + node + ".QWK.",
      "",
      "Choose which of these conferences are to be exchanged with your host",
      "and mark them by pressing the spacebar.",
      "",
      "For each node conference you select, choose the corresponding",
      "conference in the host packet, " + host + ".QWK.",
      "",
      "If " + host + ".QWK includes a conference with the same name as the one",
      "you have marked, it will be pre-selected for you.  If not, or if this",
      "is not the proper host conference, you may scroll through the",
      "available host conferences by pressing PgUp and PgDn.",
      "",
      "Typing the start of a host conference's number or name selects it.",
  };
  // The fifteen lines fill rows 5 to 19; more than one further line would run into the key prompt
  // on row 21.
  int row = 5;
  for (const std::string& line : lines) {
    // Empty lines are printed where the cursor stands, as the text above left it.
    t.PrintAt(row++, line.empty() ? 1 : 5, line, true);
  }
  t.PrintAt(21, 8, "Press <F10> to continue, <F1> for previous screen, <Esc> to quit.", false);
  for (;;) {
    std::string key = t.ReadKey();
    if (key == keys::kEsc) {
      t.QuitBuilder();
      return Next::kQuit;
    }
    if (key == keys::kF10) return Next::kPairing;
    if (key == keys::kF1) return Next::kTagline;
  }
}

void TypedSearch::Clear() {
  text.clear();
  // An empty search counts as found. The saved host fields need no reset, since Type overwrites
  // them with the first character of the next search.
  found = true;
}

void TypedSearch::Apply(NodeConference& e, const HostConferenceTable& hosts) {
  const std::optional<size_t> pos = FindHost(hosts, text);
  found = pos.has_value();
  if (!found) return;  // without a match the selection stays
  e.hostPosition = static_cast<int16_t>(*pos);
  CopyHost(e, hosts);
}

bool TypedSearch::Type(char c, NodeConference& e, const HostConferenceTable& hosts) {
  // False means that the text is full and the character was dropped, which TypeKey turns into a
  // beep. Text that matches nothing still returns true and stays, shown as NOT FOUND.
  if (text.size() >= kNameWidth) return false;  // longer than any name or number
  // The selection is saved before the first character changes it, so TakeBack can restore it: with
  // host 5 selected, typing "12" and taking both characters back selects host 5 again.
  if (text.empty()) {
    hostNumber = e.hostNumber;
    hostName = e.hostName;
    hostPosition = e.hostPosition;
  }
  text += c;
  Apply(e, hosts);
  return true;
}

void TypedSearch::TakeBack(NodeConference& e, const HostConferenceTable& hosts) {
  if (text.empty()) return;
  text.pop_back();
  if (!text.empty()) {
    // The shorter text is searched afresh from the top of the table, so the selection follows what
    // is still typed.
    Apply(e, hosts);
    return;
  }
  found = true;
  e.hostNumber = hostNumber;
  e.hostName = hostName;
  e.hostPosition = hostPosition;
}

std::string TypedSearch::Row() const {
  // Blanks instead of an empty string, because the row is written over the previous one and has to
  // erase it.
  if (text.empty()) return std::string(kHintWidth, ' ');
  // The label's 16 characters put the typed text under the words "to select" in the hint one row
  // above.
  std::string row = common::FitField("SEARCH", 16) + common::FitField(text, kNameWidth) + "  " +
                    (found ? std::string(9, ' ') : std::string("NOT FOUND"));
  return common::FitField(row, kHintWidth);
}

PairingScreen::PairingScreen(NodeConferenceTable& table, const HostConferenceTable& hosts,
                             std::string defaultRule)
    : table_(table), hosts_(hosts), defaultRule_(common::DosUpper(defaultRule)) {}

bool PairingScreen::RefusedPair(const NodeConference& e) const {
  // Only a marked entry with a host and a 0 on either side goes on to the rule test. Under N, node
  // 0 with host 7 and node 4 with host 0 are both refused; node 4 with host 7 never is.
  if (e.netMark != kNetMark || e.hostNumber == -1 || (e.number != 0 && e.hostNumber != 0)) {
    return false;
  }
  // A pair carried over from a configuration file is judged by its own rule, every other by the
  // default.
  return (e.keptLine ? e.keptLine->privateRule : defaultRule_) == "N";
}

bool PairingScreen::AnyRefusedPair() const {
  return std::any_of(table_.begin(), table_.end(),
                     [this](const NodeConference& e) { return RefusedPair(e); });
}

bool PairingScreen::HighlightMarked() const {
  // The range test matters for an empty table, where the highlight points at no entry.
  return highlighted_ < table_.size() && table_[highlighted_].netMark == kNetMark;
}

Next PairingScreen::Handle(const std::string& key) {
  lastMove_.reset();
  lastRefused_ = false;
  refusedMail_ = false;
  // A key that would make a refused pair of the highlighted entry is
  // undone, its search text with it.
  const size_t at = highlighted_;
  std::optional<NodeConference> before;
  // Nothing is saved when the entry is refused already, as one carried over can be. Its changes
  // then stand, so the user can page through further refused hosts to an accepted one, or unmark
  // it.
  if (at < table_.size() && !RefusedPair(table_[at])) before = table_[at];
  const TypedSearch searchBefore = search_;
  const Next next = Act(key);
  if (before && RefusedPair(table_[at])) {
    // Entry and search go back together; otherwise the search row would show text for a host that
    // is not selected.
    table_[at] = *before;
    search_ = searchBefore;
    lastRefused_ = refusedMail_ = true;
  }
  return next;
}

Next PairingScreen::Act(const std::string& key) {
  static constexpr KeyAction kKeys[] = {
      {&keys::kDown, &PairingScreen::Down},   {&keys::kUp, &PairingScreen::Up},
      {&keys::kSpace, &PairingScreen::Space}, {&keys::kPgDn, &PairingScreen::PageDown},
      {&keys::kPgUp, &PairingScreen::PageUp}, {&keys::kHome, &PairingScreen::First},
      {&keys::kEnd, &PairingScreen::Last},    {&keys::kBackspace, &PairingScreen::TakeBack},
      {&keys::kF10, &PairingScreen::Leave},   {&keys::kEsc, &PairingScreen::Leave},
      {&keys::kF1, &PairingScreen::Back},
  };
  // Named keys are tried before the search, so a key in this table is never taken as search text.
  for (const KeyAction& k : kKeys) {
    if (key == *k.key) return (this->*k.action)();
  }
  if (IsSearchKey(key)) return TypeKey(key[0]);
  return Next::kPairing;  // any other key does nothing
}

// Null when the highlighted entry is unmarked or the table is empty; paging, Home, End, typing and
// Backspace then do nothing.
NodeConference* PairingScreen::Marked() {
  return HighlightMarked() ? &table_[highlighted_] : nullptr;
}

// target must be the direct neighbour of the highlight, because the window moves by one row at
// most. Down and Up make sure that it exists.
Next PairingScreen::MoveTo(size_t target) {
  // The search and its saved host belong to the entry being left; kept on, a Backspace would write
  // that host into the new entry.
  search_.Clear();
  DropUnpairedMark(table_[highlighted_]);
  // The old position and row are recorded before they change, since DrawPairingChange repaints the
  // row the highlight left.
  Move move{highlighted_, windowRow_, 0};
  if (target > highlighted_) {
    // Inside the window only the highlight moves. On row 8 it stays and the list scrolls instead,
    // with -1 for Down; going up, row 0 does the same with 1.
    if (windowRow_ < kListRows - 1) {
      ++windowRow_;
    } else {
      move.scroll = -1;
    }
  } else if (windowRow_ > 0) {
    --windowRow_;
  } else {
    move.scroll = 1;
  }
  highlighted_ = target;
  lastMove_ = move;
  return Next::kPairing;
}

Next PairingScreen::Down() {
  // Adding to the highlight, not subtracting from the size, keeps the test right for an empty
  // table.
  if (highlighted_ + 1 < table_.size()) return MoveTo(highlighted_ + 1);
  return Next::kPairing;
}

Next PairingScreen::Up() {
  if (highlighted_ > 0) return MoveTo(highlighted_ - 1);
  return Next::kPairing;
}

Next PairingScreen::Space() {
  if (highlighted_ >= table_.size()) return Next::kPairing;
  // Names hold blanks: once a search is started, the spacebar types one.
  if (!search_.text.empty()) return TypeKey(' ');
  NodeConference& e = table_[highlighted_];
  if (e.netMark == kNetMark) {
    e.netMark = ' ';
    e.hostName = std::string(kNameWidth, ' ');
    // hostPosition and keptLine stay. If the entry is marked again and no name matches, PgDn goes
    // on from the old position, and a kept line's rule still applies.
    e.hostNumber = -1;
  } else {
    e.netMark = kNetMark;
    PreSelect(e, hosts_);
  }
  return Next::kPairing;
}

void PairingScreen::SelectHostAt(int position) {
  NodeConference* e = Marked();
  if (!e || hosts_.empty()) return;
  const int last = static_cast<int>(hosts_.size()) - 1;
  // The list wraps: with four hosts, PgDn from 3 asks for 4 and gets 0, and PgUp from 0 asks for
  // -1 and gets 3. This is why position is a signed int.
  if (position > last) position = 0;
  if (position < 0) position = last;
  e->hostPosition = static_cast<int16_t>(position);
  CopyHost(*e, hosts_);
  // The next typed character starts a new search, which saves this host as the one to return to.
  search_.Clear();
}

Next PairingScreen::PageDown() {
  if (NodeConference* e = Marked()) SelectHostAt(e->hostPosition + 1);
  return Next::kPairing;
}

Next PairingScreen::PageUp() {
  if (NodeConference* e = Marked()) SelectHostAt(e->hostPosition - 1);
  return Next::kPairing;
}

Next PairingScreen::First() {
  SelectHostAt(0);
  return Next::kPairing;
}

Next PairingScreen::Last() {
  // Without hosts this passes -1, which SelectHostAt never uses because it returns first.
  SelectHostAt(static_cast<int>(hosts_.size()) - 1);
  return Next::kPairing;
}

Next PairingScreen::TakeBack() {
  if (NodeConference* e = Marked()) search_.TakeBack(*e, hosts_);
  return Next::kPairing;
}

Next PairingScreen::TypeKey(char c) {
  // On an unmarked entry the character is ignored without a beep, as lastRefused_ keeps the false
  // that Handle gave it.
  if (NodeConference* e = Marked()) lastRefused_ = !search_.Type(c, *e, hosts_);
  return Next::kPairing;
}

Next PairingScreen::Leave() {
  // The whole table is checked, not just the highlighted entry: Handle undoes refused pairs made
  // by a key, but pairs carried over from a file can sit on any row.
  if (AnyRefusedPair()) {
    lastRefused_ = refusedMail_ = true;
    return Next::kPairing;
  }
  // Only the highlighted entry can still have a mark without a host, since MoveTo removes it from
  // each row left.
  if (highlighted_ < table_.size()) DropUnpairedMark(table_[highlighted_]);
  return Next::kConfirm;
}

Next PairingScreen::Back() {
  // Refused pairs do not hold up the way back; only Leave checks for them.
  if (highlighted_ < table_.size()) DropUnpairedMark(table_[highlighted_]);
  return Next::kTagline;
}

namespace {

// The screen as it first shows: texts, the box, the first nine rows, the
// highlight on position 0, row 7 blank until the first key.
void DrawPairingScreen(Toolkit& t, const BuilderState& s, const PairingScreen& screen) {
  t.SetColour(kNormal);
  t.ClearWorkArea();
  t.PrintAt(5, 1, "   PRESS:  CURSOR UP/DOWN  to select NODE Conference", true);
  t.PrintAt(6, 1, "           SPACEBAR        to toggle highlighted conf for net", true);
  t.ShowCursor(false);
  DrawBox(t, s);
  t.console().WriteAt(kSearchHint, kSearchHintRow, 11);
  t.console().WriteAt("PRESS <F10> FOR NEXT SCREEN, <F1> FOR PREVIOUS SCREEN", 25, 11);
  const NodeConferenceTable& table = screen.table();
  for (size_t pos = 0; pos < table.size() && pos < static_cast<size_t>(kListRows); ++pos) {
    DrawRow(t, table, pos, static_cast<int>(pos), kNormal);
  }
  // Row 0 is drawn a second time in the field colour to show the highlight.
  if (!table.empty()) DrawRow(t, table, 0, 0, kField);
}

// What a key changed: the row the highlight left, the window's scroll, the
// highlighted row, the PgUp/PgDn hint and the search row.
void DrawPairingChange(Toolkit& t, const PairingScreen& screen) {
  const NodeConferenceTable& table = screen.table();
  if (screen.lastRefused()) t.platform().painter.Beep();
  if (const std::optional<PairingScreen::Move>& move = screen.lastMove()) {
    // This comes before the scroll because fromRow counts in the window as it still stands; the
    // scroll then carries the repainted row along.
    DrawRow(t, table, move->from, move->fromRow, kNormal);
    if (move->scroll != 0) t.ScrollPairWindow(move->scroll < 0 ? 0 : 1, kListTop, kListColumn);
  }
  // Drawn after every key, moved or not, since a key may have changed the mark or host. After a
  // scroll it also fills the row that opened up.
  if (!table.empty()) DrawRow(t, table, screen.highlighted(), screen.windowRow(), kField);
  t.ShowCursor(false);
  t.SetColour(kNormal);
  t.PrintAt(7, 12,
            screen.HighlightMarked() ? "PGUP/PGDN       to select HOST Conference"
                                     : std::string(kHintWidth, ' '),
            false);
  t.console().WriteAt(screen.search().Row(), kSearchRow, kListColumn);
  const std::string_view hint = screen.refusedMail() ? kMailRefusal : kSearchHint;
  t.console().WriteAt(
      std::string(hint) +
          std::string(kMailRefusal.size() - std::min(hint.size(), kMailRefusal.size()), ' '),
      kSearchHintRow, 11);
}

}  // namespace

Next RunPairingScreen(Toolkit& t, BuilderState& s) {
  PairingScreen screen(s.nodeTable, s.hostTable, s.defaultPrivateRule);
  DrawPairingScreen(t, s, screen);
  for (;;) {
    const Next next = screen.Handle(t.ReadKey());
    // F1 leaves at once; F10 and Esc show their key's effect first.
    if (next == Next::kTagline) return next;
    // A refused F10 or Esc comes back as kPairing, so its beep and message are shown here and the
    // loop goes on.
    DrawPairingChange(t, screen);
    if (next != Next::kPairing) return next;
  }
}

}  // namespace velk::builder
