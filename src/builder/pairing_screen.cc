// The explanation and conference pairing screens.
#include "builder/pairing_screen.h"

#include "common/dos_text.h"

namespace velk::builder {

namespace {

constexpr int kListTop = 14;  // screen row of list row 0
constexpr int kListRows = 9;
constexpr int kListColumn = 12;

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
      } else if ((key == keys::kPgDn || key == keys::kPgUp) && e.netMark == kNetMark &&
                 !hosts.empty()) {
        const int last = static_cast<int>(hosts.size()) - 1;
        int pos = e.hostPosition + (key == keys::kPgDn ? 1 : -1);
        if (pos > last) pos = 0;
        if (pos < 0) pos = last;
        e.hostPosition = static_cast<int16_t>(pos);
        CopyHost(e, hosts);
      }
    }

    if (down || up) {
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
    t.PrintAt(7, 12, marked ? "PGUP/PGDN       to select HOST Conference" : std::string(41, ' '),
              false);

    if (key == keys::kF10 || key == keys::kEsc) {
      if (count > 0) DropUnpairedMark(table[highlighted]);
      return Next::kConfirm;
    }
  }
}

}  // namespace velk::builder
