// The intro and setup screens.
#include "builder/setup_screen.h"

#include <string>
#include <vector>

#include "builder/edited_config.h"
#include "common/dos_text.h"

namespace velk::builder {

namespace {

// Collects the archiver commands, packet names and paths, after an intro page that sets the
// default commands. RunSetupScreen() moves through the six fields of kFields; DrawSetupScreen()
// paints them and EditSetupField() edits one until its value passes, both reaching the value
// through ValueOf(), so edits land straight in the state. A changed host packet name triggers a
// lookup of its configuration file, after which the screen is redrawn. Field numbers 0 to 5 tie
// kFields, ValueOf() and kHostPacketNameField together, so a moved field has to move in all of
// them.
struct Line {
  int row;
  int column;
  const char* text;
};

enum class Kind { kCommand, kPacketName, kPath };

// DrawSetupScreen() prints the value right behind the prompt, while editing starts at fieldRow and
// fieldColumn, so these have to name the cell where the prompt ends.
struct FieldSpec {
  int row;
  int promptColumn;
  const char* prompt;
  bool newlineAfterPrompt;  // the commands' prompts take two rows
  int fieldRow;
  int fieldColumn;
  int width;
  Kind kind;
};

// fieldColumn is promptColumn plus the length of the text before the value: 5 + 36 = 41 for packet
// names, 5 + 24 = 29 for paths and 5 + 28 = 33 behind the command examples. A reworded prompt
// needs a new column, or editing starts beside the drawn value.
constexpr FieldSpec kFields[6] = {
    {5, 5, "PACKING command, using [FILE] for archive file name:", true, 6, 33, 40, Kind::kCommand},
    {8, 5, "UNPACKING command, using [FILE] for archive file name:", true, 9, 33, 40,
     Kind::kCommand},
    {11, 5, "Base packet name for node QWK file: ", false, 11, 41, 8, Kind::kPacketName},
    {13, 5, "Path for node QWK file: ", false, 13, 29, 40, Kind::kPath},
    {15, 5, "Base packet name for host QWK file: ", false, 15, 41, 8, Kind::kPacketName},
    {17, 5, "Path for host QWK file: ", false, 17, 29, 40, Kind::kPath},
};

// The second rows of the two command prompts.
constexpr const char* kCommandExamples[2] = {"(Example: PKZIP [FILE]) :   ",
                                             "(Example: PKUNZIP [FILE]) : "};

constexpr int kHostPacketNameField = 4;

std::string& ValueOf(SetupValues& values, int field) {
  switch (field) {
    case 0:
      return values.packCommand;
    case 1:
      return values.unpackCommand;
    case 2:
      return values.nodePacketName;
    case 3:
      return values.nodePath;
    case 4:
      return values.hostPacketName;
    default:
      return values.hostPath;
  }
}

void DrawSetupScreen(Toolkit& toolkit, SetupValues& values,
                     const std::vector<std::string>& notice) {
  toolkit.ClearWorkArea();
  for (int field = 0; field < 6; ++field) {
    const FieldSpec& spec = kFields[field];
    toolkit.SetColour(kNormal);
    toolkit.PrintAt(spec.row, spec.promptColumn, spec.prompt, spec.newlineAfterPrompt);
    if (spec.newlineAfterPrompt)
      toolkit.PrintAt(spec.fieldRow, spec.promptColumn, kCommandExamples[field], false);
    toolkit.SetColour(kField);
    toolkit.Print(common::FitField(ValueOf(values, field), static_cast<size_t>(spec.width)), false);
  }
  toolkit.SetColour(kNormal);
  toolkit.PrintAt(20, 15, "Press <F10> to CONTINUE, <Esc> to QUIT.", false);
  // Where the values came from, on the rows below the key line.
  for (size_t line = 0; line < notice.size() && line < 2; ++line) {
    // 75 cells from column 5 end at column 79; at most two notice lines are shown, on rows 22 and
    // 23.
    toolkit.console().WriteAt(common::FitField(notice[line], 75), 22 + static_cast<int>(line), 5);
  }
}

// Edits one field until its value passes the field's test or Esc is
// pressed; returns the key that ended the last edit.
std::string EditSetupField(Toolkit& toolkit, SetupValues& values, int field) {
  const FieldSpec& spec = kFields[field];
  std::string& stored = ValueOf(values, field);
  std::string key;
  for (;;) {
    toolkit.SetColour(kField);
    toolkit.MoveTo(spec.fieldRow, spec.fieldColumn);
    // Edited as a copy, so that Esc leaves the stored value as it was.
    std::string edited = stored;
    int width = spec.width;
    toolkit.EditField(edited, width, key);
    edited = KeepLongValue(stored, edited, width);
    bool ok = true;
    if (key != keys::kEsc) {
      switch (spec.kind) {
        case Kind::kCommand:
          stored = edited;
          toolkit.MoveTo(spec.fieldRow, spec.fieldColumn);
          toolkit.Print(stored, false);
          break;
        case Kind::kPacketName: {
          std::string name = common::DosUpper(edited);
          // "net.qwk" is stored as "NET"; ".qwk" becomes empty, fails the test below and is asked
          // for again.
          size_t dot = name.find('.');
          if (dot != std::string::npos) name.resize(dot);
          stored = name;
          toolkit.MoveTo(spec.fieldRow, spec.fieldColumn);
          toolkit.Print(common::FitField(stored, 8), false);
          break;
        }
        case Kind::kPath: {
          // The stored path ends in a separator: "c:\qwk" becomes "C:\QWK\", and an empty entry
          // becomes a lone "\".
          std::string path = common::DosUpper(edited);
          // "/" already ends a Linux path.
          if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
          stored = path;
          toolkit.MoveTo(spec.fieldRow, spec.fieldColumn);
          toolkit.Print(common::FitField(stored, 40), false);
          break;
        }
      }
    }
    // The test looks at the stored value, after the changes above. A command needs [FILE] in
    // either case, a packet name must not be empty, and a path passes as it is. Esc gets out even
    // when the test fails.
    switch (spec.kind) {
      case Kind::kCommand:
        ok = common::DosUpper(stored).find("[FILE]") != std::string::npos;
        break;
      case Kind::kPacketName:
        ok = !stored.empty();
        break;
      case Kind::kPath:
        break;
    }
    if (ok || key == keys::kEsc) return key;
  }
}

}  // namespace

Next RunIntroScreen(Toolkit& toolkit, BuilderState& state) {
  static constexpr Line kIntro[] = {
      {5, 8, "VELKCFG will help you create the configuration file(s) needed"},
      {6, 8, "for use with the VELK QWK-REP conversion utility."},
      {8, 8, "You will need the following in place to use VELKCFG:"},
      {10, 12, "1) Archive program(s) for packing/unpacking the QWK and REP"},
      {11, 15, "packets must be located in current directory or in DOS path."},
      {13, 12, "2) QWK packet from your host bbs, located in the directory in"},
      {14, 15, "which it will be found when using VELK."},
      {16, 12, "3) QWK packet from your bbs, located in the directory in which"},
      {17, 15, "it will be found when using VELK."},
      {20, 8, "If these files are not in place, press <Esc> to abort VELKCFG,"},
      {21, 8, "or press any other key to proceed ..."},
  };
  toolkit.SetColour(kNormal);
  const size_t count = sizeof(kIntro) / sizeof(kIntro[0]);
  for (size_t line = 0; line < count; ++line) {
    toolkit.PrintAt(kIntro[line].row, kIntro[line].column, kIntro[line].text, line + 1 < count);
  }
  std::string key = toolkit.ReadKey();
  if (key == keys::kEsc) {
    toolkit.QuitBuilder();
    return Next::kQuit;
  }
  // These defaults replace whatever the state holds, so running the intro again would undo
  // commands changed on the setup screen. Packet names and paths are not touched, which keeps a
  // host name given at the start.
  state.setup.packCommand = "PKZIP -m [FILE]";
  state.setup.unpackCommand = "PKUNZIP [FILE]";
  state.defaultPrivateRule = "N";
  return Next::kSetup;
}

Next RunSetupScreen(Toolkit& toolkit, BuilderState& state) {
  DrawSetupScreen(toolkit, state.setup, state.setupNotice);
  int field = 0;
  for (;;) {
    std::string key = EditSetupField(toolkit, state.setup, field);
    // Checked when the host name field is left by any key but Esc; a name equal to the last one
    // looked up is not looked up again, so later edits to the other fields survive passing through
    // this one.
    if (field == kHostPacketNameField && key != keys::kEsc &&
        state.setup.hostPacketName != state.lookedUpHostName) {
      // The file this name gives is the one to be written: start from it.
      (void)LookUpEditedConfig(toolkit.platform().disk, state);
      DrawSetupScreen(toolkit, state.setup, state.setupNotice);
      // A file found, taken or not, is told before the screen is left.
      if (key == keys::kF10 && !state.setupNotice.empty()) continue;
    }
    if (key == keys::kUp) {
      // Movement wraps: Up from field 0 goes to 5, and Down or Enter from 5 goes to 0.
      field = field == 0 ? 5 : field - 1;
    } else if (key == keys::kDown || key == keys::kEnter) {
      field = field == 5 ? 0 : field + 1;
    } else if (key == keys::kEsc) {
      toolkit.SetColour(kNormal);
      toolkit.MoveTo(22, 1);
      toolkit.QuitBuilder();
      return Next::kQuit;
    } else if (key == keys::kF10) {
      toolkit.SetColour(kNormal);
      toolkit.RestoreSavedCursor();
      return Next::kInspection;
    }
  }
}

}  // namespace velk::builder
