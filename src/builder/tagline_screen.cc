// The tagline and private-message screen.
#include "builder/tagline_screen.h"

#include "common/dos_text.h"

namespace velk::builder {

namespace {

struct TaglineField {
  int row;
  int column;
  int width;
};

constexpr TaglineField kFields[3] = {{7, 26, 50}, {9, 26, 50}, {13, 72, 1}};

std::string& ValueOf(BuilderState& s, int field) {
  if (field == 0) return s.defaultNodeTagline;
  if (field == 1) return s.defaultHostTagline;
  return s.defaultPrivateRule;
}

void KeepRuleValid(BuilderState& s) {
  if (s.defaultPrivateRule != "Y" && s.defaultPrivateRule != "N" && s.defaultPrivateRule != "C") {
    s.defaultPrivateRule.assign(1, 'N');  // assign(): GCC 12 warns falsely on = "N"
  }
}

void DrawTaglineScreen(Toolkit& t, const BuilderState& s) {
  t.SetColour(kNormal);
  t.ClearWorkArea();
  t.PrintAt(5, 5, "DEFAULT TAGLINES FOR MESSAGES", true);
  t.PrintAt(7, 10, "Msgs from NODE: ", false);
  t.SetColour(kField);
  t.Print(common::FitField(s.defaultNodeTagline, 50), false);
  t.SetColour(kNormal);
  t.PrintAt(9, 10, "Msgs from HOST: ", false);
  t.SetColour(kField);
  t.Print(common::FitField(s.defaultHostTagline, 50), false);
  t.SetColour(kNormal);
  t.PrintAt(11, 5, "PRIVATE MESSAGE HANDLING", true);
  t.PrintAt(13, 10, "Y = Yes, allow   N = No, do not allow  C = convert to public ", false);
  t.SetColour(kField);
  t.Print(" " + s.defaultPrivateRule + " ", false);
  t.SetColour(kNormal);
  t.PrintAt(16, 8, "Press <F10> to CONTINUE, <F1> for PREVIOUS Screen, <Esc> to quit", false);
}

}  // namespace

Next RunTaglineScreen(Toolkit& t, BuilderState& state) {
  DrawTaglineScreen(t, state);
  int field = 0;
  for (;;) {
    KeepRuleValid(state);
    const TaglineField& f = kFields[field];
    t.MoveTo(f.row, f.column);
    t.SetColour(kField);
    std::string edited = ValueOf(state, field);
    int width = f.width;
    std::string key;
    t.EditField(edited, width, key);
    edited = KeepLongValue(ValueOf(state, field), edited, width);
    if (key == keys::kEsc) {
      t.SetColour(kNormal);
      t.MoveTo(24, 1);
      t.QuitBuilder();
      return Next::kQuit;
    }
    // F1 drops the text being edited.
    if (key == keys::kF1) return Next::kSetup;
    ValueOf(state, field) = field == 2 ? common::DosUpper(edited) : edited;

    if (key == keys::kDown || key == keys::kEnter) {
      field = (field + 1) % 3;
    } else if (key == keys::kUp) {
      field = (field + 2) % 3;
    } else if (key == keys::kF10) {
      KeepRuleValid(state);
      return Next::kExplanation;
    }
  }
}

}  // namespace velk::builder
