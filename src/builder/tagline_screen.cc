// The tagline and private-message screen.
#include "builder/tagline_screen.h"

#include "common/dos_text.h"

namespace velk::builder {

namespace {

// Edits the two default taglines and the private rule one at a time, straight in the shared
// BuilderState. The screen is drawn once; a loop then runs the field editor on a copy of the
// current field, stores the result unless Esc or F1 ended the edit, and lets the ending key pick
// the next field or screen. Field indexes 0 to 2 tie kFields to ValueOf, so both must keep the
// same order.
struct TaglineField {
  int row;
  int column;
  int width;
};

constexpr TaglineField kFields[3] = {{7, 26, 50}, {9, 26, 50}, {13, 72, 1}};

std::string& ValueOf(BuilderState& state, int field) {
  if (field == 0) return state.defaultNodeTagline;
  if (field == 1) return state.defaultHostTagline;
  return state.defaultPrivateRule;
}

void KeepRuleValid(BuilderState& state) {
  if (state.defaultPrivateRule != "Y" && state.defaultPrivateRule != "N" &&
      state.defaultPrivateRule != "C") {
    state.defaultPrivateRule.assign(1, 'N');  // assign(): GCC 12 warns falsely on = "N"
  }
}

void DrawTaglineScreen(Toolkit& toolkit, const BuilderState& state) {
  toolkit.SetColour(kNormal);
  toolkit.ClearWorkArea();
  toolkit.PrintAt(5, 5, "DEFAULT TAGLINES FOR MESSAGES", true);
  toolkit.PrintAt(7, 10, "Msgs from NODE: ", false);
  toolkit.SetColour(kField);
  toolkit.Print(common::FitField(state.defaultNodeTagline, 50), false);
  toolkit.SetColour(kNormal);
  toolkit.PrintAt(9, 10, "Msgs from HOST: ", false);
  toolkit.SetColour(kField);
  toolkit.Print(common::FitField(state.defaultHostTagline, 50), false);
  toolkit.SetColour(kNormal);
  toolkit.PrintAt(11, 5, "PRIVATE MESSAGE HANDLING", true);
  // Starts at column 10 and is 61 characters long, so the rule printed after one more blank lands
  // on column 72, where kFields puts its field.
  toolkit.PrintAt(13, 10, "Y = Yes, allow   N = No, do not allow  C = convert to public ", false);
  toolkit.SetColour(kField);
  toolkit.Print(" " + state.defaultPrivateRule + " ", false);
  toolkit.SetColour(kNormal);
  toolkit.PrintAt(16, 8, "Press <F10> to CONTINUE, <F1> for PREVIOUS Screen, <Esc> to quit", false);
}

}  // namespace

Next RunTaglineScreen(Toolkit& toolkit, BuilderState& state) {
  DrawTaglineScreen(toolkit, state);
  int field = 0;
  for (;;) {
    KeepRuleValid(state);
    const TaglineField& spec = kFields[field];
    toolkit.MoveTo(spec.row, spec.column);
    toolkit.SetColour(kField);
    std::string edited = ValueOf(state, field);
    int width = spec.width;
    std::string key;
    toolkit.EditField(edited, width, key);
    edited = KeepLongValue(ValueOf(state, field), edited, width);
    if (key == keys::kEsc) {
      toolkit.SetColour(kNormal);
      toolkit.MoveTo(24, 1);
      toolkit.QuitBuilder();
      return Next::kQuit;
    }
    // F1 drops the text being edited.
    if (key == keys::kF1) return Next::kSetup;
    ValueOf(state, field) = field == 2 ? common::DosUpper(edited) : edited;

    if (key == keys::kDown || key == keys::kEnter) {
      field = (field + 1) % 3;
    } else if (key == keys::kUp) {
      // Adding 2 steps back without going negative: field 0 goes to 2. Tab matches no branch, so
      // the same field is edited again.
      field = (field + 2) % 3;
    } else if (key == keys::kF10) {
      // Returning skips the check at the loop's top, so a rule just typed as X becomes N here.
      KeepRuleValid(state);
      return Next::kExplanation;
    }
  }
}

}  // namespace velk::builder
