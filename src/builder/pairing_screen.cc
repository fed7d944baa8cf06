// The explanation and conference pairing screens.
#include "builder/pairing_screen.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/dos_text.h"

namespace velk::builder {

namespace {

constexpr int kListTop = 14;  // screen row of list row 0
constexpr int kListRows = 9;
constexpr int kListColumn = 12;
constexpr int kSearchRow = 8;  // the typed search, below the PgUp/PgDn hint
constexpr size_t kHintWidth = 41;

std::string Repeat(int code, int n) {
  return std::string(static_cast<size_t>(n), static_cast<char>(code));
}
std::string Ch(int code) { return std::string(1, static_cast<char>(code)); }

// A title placed the way the table heading has it: from character
// (width - length) / 2 on, counted from 1.
std::string TitleField(const std::string& title, size_t width) {
  std::string field(width, ' ');
  size_t start = title.size() + 2 <= width ? (width - title.size()) / 2 - 1 : 0;
  field.replace(start, std::min(title.size(), width - start), title, 0, width - start);
  return field;
}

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
  for (int row = kListTop; row < kListTop + kListRows; ++row) {
    c.WriteAt(Ch(186) + "   " + Ch(179) + "      " + Ch(179) + Repeat(' ', 15) + Ch(186) +
                  Repeat(' ', 15) + Ch(179) + "      " + Ch(186),
              row, 11);
  }
  c.WriteAt(Ch(200) + Repeat(205, 3) + Ch(207) + Repeat(205, 6) + Ch(207) + Repeat(205, 15) +
                Ch(202) + Repeat(205, 15) + Ch(207) + Repeat(205, 6) + Ch(188),
            23, 11);
}

void DrawRow(Toolkit& t, const NodeConferenceTable& table, size_t position, int listRow,
             uint8_t colour) {
  t.SetColour(colour);
  t.MoveTo(kListTop + listRow, kListColumn);
  t.DrawPairRow(table, position);
  t.SetColour(kNormal);
}

void DropUnpairedMark(NodeConference& e) {
  if (e.netMark == kNetMark && e.hostNumber == -1) e.netMark = ' ';
}

void CopyHost(NodeConference& e, const HostConferenceTable& hosts) {
  const HostConference& h = hosts[static_cast<size_t>(e.hostPosition)];
  e.hostName = h.name;
  e.hostNumber = h.number;
}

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
  const auto byte = static_cast<unsigned char>(key[0]);
  return byte > ' ' && byte != 127;
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The first host conference, in table order, that the typed text picks:
// digits pick by the start of the number, and by the start of the name when
// no number starts with them (names like "2000" exist); any other text
// picks by the start of the name, letters a to z case-blind.
std::optional<size_t> FindHost(const HostConferenceTable& hosts, std::string_view typed) {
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

// What was typed on the highlighted, marked entry, and its pairing from
// before the first character, which Backspace brings back at the end.
struct TypedSearch {
  std::string text;
  bool found = true;
  int16_t hostNumber = -1;
  std::string hostName;
  int16_t hostPosition = 0;

  void Clear() {
    text.clear();
    found = true;
  }

  // Selects what `text` picks; without a match the selection stays.
  void Apply(NodeConference& e, const HostConferenceTable& hosts) {
    const std::optional<size_t> pos = FindHost(hosts, text);
    found = pos.has_value();
    if (!found) return;
    e.hostPosition = static_cast<int16_t>(*pos);
    CopyHost(e, hosts);
  }

  // Returns false when the text is full and the character is refused.
  bool Type(char c, NodeConference& e, const HostConferenceTable& hosts) {
    if (text.size() >= kNameWidth) return false;  // longer than any name or number
    if (text.empty()) {
      hostNumber = e.hostNumber;
      hostName = e.hostName;
      hostPosition = e.hostPosition;
    }
    text += c;
    Apply(e, hosts);
    return true;
  }

  void TakeBack(NodeConference& e, const HostConferenceTable& hosts) {
    if (text.empty()) return;
    text.pop_back();
    if (!text.empty()) {
      Apply(e, hosts);
      return;
    }
    found = true;
    e.hostNumber = hostNumber;
    e.hostName = hostName;
    e.hostPosition = hostPosition;
  }

  // The search row: label, text and the verdict, or blanks.
  std::string Row() const {
    if (text.empty()) return std::string(kHintWidth, ' ');
    std::string row = common::FitField("SEARCH", 16) + common::FitField(text, kNameWidth) + "  " +
                      (found ? std::string(9, ' ') : std::string("NOT FOUND"));
    return common::FitField(row, kHintWidth);
  }
};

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

Next RunPairingScreen(Toolkit& t, BuilderState& s) {
  NodeConferenceTable& table = s.nodeTable;
  const HostConferenceTable& hosts = s.hostTable;

  t.SetColour(kNormal);
  t.ClearWorkArea();
  t.PrintAt(5, 1, "   PRESS:  CURSOR UP/DOWN  to select NODE Conference", true);
  t.PrintAt(6, 1, "           SPACEBAR        to toggle highlighted conf for net", true);
  t.ShowCursor(false);
  DrawBox(t, s);
  t.console().WriteAt("PRESS <F10> FOR NEXT SCREEN, <F1> FOR PREVIOUS SCREEN", 25, 11);

  const size_t count = table.size();
  for (size_t pos = 0; pos < count && pos < static_cast<size_t>(kListRows); ++pos) {
    DrawRow(t, table, pos, static_cast<int>(pos), kNormal);
  }
  size_t highlighted = 0;
  int windowRow = 0;
  TypedSearch search;
  if (count > 0) DrawRow(t, table, 0, 0, kField);

  for (;;) {
    std::string key = t.ReadKey();
    if (key == keys::kF1) {
      if (count > 0) DropUnpairedMark(table[highlighted]);
      return Next::kTagline;
    }
    bool down = false;
    bool up = false;
    if (count > 0) {
      NodeConference& e = table[highlighted];
      const bool marked = e.netMark == kNetMark;
      const int last = static_cast<int>(hosts.size()) - 1;
      if (key == keys::kDown) {
        down = highlighted + 1 < count;
      } else if (key == keys::kUp) {
        up = highlighted > 0;
      } else if (key == keys::kSpace) {
        if (e.netMark == kNetMark) {
          e.netMark = ' ';
          e.hostName = std::string(kNameWidth, ' ');
          e.hostNumber = -1;
        } else {
          e.netMark = kNetMark;
          PreSelect(e, hosts);
        }
        search.Clear();
      } else if ((key == keys::kPgDn || key == keys::kPgUp) && marked && !hosts.empty()) {
        int pos = e.hostPosition + (key == keys::kPgDn ? 1 : -1);
        if (pos > last) pos = 0;
        if (pos < 0) pos = last;
        e.hostPosition = static_cast<int16_t>(pos);
        CopyHost(e, hosts);
        search.Clear();
      } else if ((key == keys::kHome || key == keys::kEnd) && marked && !hosts.empty()) {
        e.hostPosition = static_cast<int16_t>(key == keys::kHome ? 0 : last);
        CopyHost(e, hosts);
        search.Clear();
      } else if (key == keys::kBackspace && marked) {
        search.TakeBack(e, hosts);
      } else if (IsSearchKey(key) && marked) {
        if (!search.Type(key[0], e, hosts)) t.platform().painter.Beep();
      }
    }

    if (down || up) {
      search.Clear();
      DropUnpairedMark(table[highlighted]);
      DrawRow(t, table, highlighted, windowRow, kNormal);
      if (down) {
        if (windowRow < kListRows - 1) {
          ++windowRow;
        } else {
          t.ScrollPairWindow(0, kListTop, kListColumn);
        }
        ++highlighted;
      } else {
        if (windowRow > 0) {
          --windowRow;
        } else {
          t.ScrollPairWindow(1, kListTop, kListColumn);
        }
        --highlighted;
      }
    }
    if (count > 0) DrawRow(t, table, highlighted, windowRow, kField);
    t.ShowCursor(false);
    t.SetColour(kNormal);
    const bool marked = count > 0 && table[highlighted].netMark == kNetMark;
    t.PrintAt(7, 12,
              marked ? "PGUP/PGDN       to select HOST Conference" : std::string(kHintWidth, ' '),
              false);
    t.console().WriteAt(search.Row(), kSearchRow, kListColumn);

    if (key == keys::kF10 || key == keys::kEsc) {
      if (count > 0) DropUnpairedMark(table[highlighted]);
      return Next::kConfirm;
    }
  }
}

}  // namespace velk::builder
