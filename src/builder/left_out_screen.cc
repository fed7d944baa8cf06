// The left-out lines screen.
#include "builder/left_out_screen.h"

#include "common/dos_text.h"

namespace velk::builder {

namespace {

constexpr int kFirstRow = 9;
constexpr size_t kRows = 10;  // rows 9 to 18; row 19 tells how many more

std::string Conference(int16_t number, const std::string& name) {
  return common::RightAlign(common::DosNumber(number), 6) + " " + common::FitField(name, kNameWidth);
}

}  // namespace

Next RunLeftOutScreen(Toolkit& t, const BuilderState& s) {
  const std::string file = s.lookedUpHostName + ".CFG";
  t.SetColour(kNormal);
  t.ClearWorkArea();
  t.ShowCursor(false);
  t.PrintAt(5, 5, "These conference lines of " + file + " cannot be carried over to the", true);
  t.PrintAt(6, 5, "conferences of the packets:", true);
  // The heading over the columns of Conference() below.
  t.PrintAt(8, 3,
            "  Node " + common::FitField("conference", kNameWidth) + "     Host " +
                common::FitField("conference", kNameWidth) + "   Why",
            true);
  size_t shown = 0;
  for (const LeftOutLine& line : s.leftOut) {
    if (shown == kRows) break;
    t.PrintAt(kFirstRow + static_cast<int>(shown++), 3,
              Conference(line.entry.NodeConference, line.nodeName) + "   " +
                  Conference(line.entry.HostConference, line.hostName) + "   " + line.reason,
              false);
  }
  if (s.leftOut.size() > shown) {
    t.PrintAt(kFirstRow + static_cast<int>(kRows), 3,
              "... and " + std::to_string(s.leftOut.size() - shown) + " more.", false);
  }
  t.PrintAt(20, 5,
            "The new " + file + " leaves them out; the old one is kept as " + s.lookedUpHostName +
                ".BAK.",
            false);
  t.PrintAt(22, 8, "Press <F10> to continue, <F1> for previous screen, <Esc> to quit.", false);
  for (;;) {
    std::string key = t.ReadKey();
    if (key == keys::kEsc) {
      t.QuitBuilder();
      return Next::kQuit;
    }
    if (key == keys::kF10 || key == keys::kEnter) return Next::kTagline;
    if (key == keys::kF1) return Next::kSetup;
  }
}

}  // namespace velk::builder
