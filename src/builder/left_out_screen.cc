// The left-out lines screen.
#include "builder/left_out_screen.h"

#include "common/dos_text.h"

namespace velk::builder {

namespace {

// Shows which conference pairs are being dropped and waits for a decision. The first ten entries
// of state.leftOut become one row each, built from two Conference() halves and the reason, and the
// key read afterwards picks the next screen. The state is only read here, so going back with F1
// loses nothing.
constexpr int kFirstRow = 9;
constexpr size_t kRows = 10;  // rows 9 to 18; row 19 tells how many more

// Six cells of number, one blank and the name fitted to kNameWidth keep both halves equally wide.
// The heading relies on that: "  Node " and "  Host " take seven cells, just as number and blank
// do.
std::string Conference(int16_t number, const std::string& name) {
  return common::RightAlign(common::DosNumber(number), 6) + " " +
         common::FitField(name, kNameWidth);
}

}  // namespace

Next RunLeftOutScreen(Toolkit& toolkit, const BuilderState& state) {
  const std::string file = state.lookedUpHostName + ".CFG";
  toolkit.SetColour(kNormal);
  toolkit.ClearWorkArea();
  toolkit.ShowCursor(false);
  toolkit.PrintAt(5, 5, "These conference lines of " + file + " cannot be carried over to the",
                  true);
  toolkit.PrintAt(6, 5, "conferences of the packets:", true);
  // The heading over the columns of Conference() below.
  toolkit.PrintAt(8, 3,
                  "  Node " + common::FitField("conference", kNameWidth) + "     Host " +
                      common::FitField("conference", kNameWidth) + "   Why",
                  true);
  size_t shown = 0;
  for (const LeftOutLine& line : state.leftOut) {
    if (shown == kRows) break;
    toolkit.PrintAt(kFirstRow + static_cast<int>(shown++), 3,
                    Conference(line.entry.NodeConference, line.nodeName) + "   " +
                        Conference(line.entry.HostConference, line.hostName) + "   " + line.reason,
                    false);
  }
  // With 14 lines, ten fill rows 9 to 18 and row 19 reads "... and 4 more."; with ten or fewer,
  // row 19 stays blank.
  if (state.leftOut.size() > shown) {
    toolkit.PrintAt(kFirstRow + static_cast<int>(kRows), 3,
                    "... and " + std::to_string(state.leftOut.size() - shown) + " more.", false);
  }
  toolkit.PrintAt(20, 5,
                  "The new " + file + " leaves them out; the old one is kept as " +
                      state.lookedUpHostName + ".BAK.",
                  false);
  toolkit.PrintAt(22, 8, "Press <F10> to continue, <F1> for previous screen, <Esc> to quit.",
                  false);
  for (;;) {
    std::string key = toolkit.ReadKey();
    if (key == keys::kEsc) {
      toolkit.QuitBuilder();
      return Next::kQuit;
    }
    if (key == keys::kF10 || key == keys::kEnter) return Next::kTagline;
    if (key == keys::kF1) return Next::kSetup;
  }
}

}  // namespace velk::builder
