// The intro and setup screens.
#include "builder/setup_screen.h"

#include <string>
#include <vector>

#include "builder/edited_config.h"
#include "common/dos_text.h"

namespace velk::builder {

namespace {

struct Line {
  int row;
  int column;
  const char* text;
};

enum class Kind { kCommand, kPacketName, kPath };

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

std::string& ValueOf(SetupValues& v, int field) {
  switch (field) {
    case 0:
      return v.packCommand;
    case 1:
      return v.unpackCommand;
    case 2:
      return v.nodePacketName;
    case 3:
      return v.nodePath;
    case 4:
      return v.hostPacketName;
    default:
      return v.hostPath;
  }
}

void DrawSetupScreen(Toolkit& t, SetupValues& v, const std::vector<std::string>& notice) {
  t.ClearWorkArea();
  for (int i = 0; i < 6; ++i) {
    const FieldSpec& f = kFields[i];
    t.SetColour(kNormal);
    t.PrintAt(f.row, f.promptColumn, f.prompt, f.newlineAfterPrompt);
    if (f.newlineAfterPrompt) t.PrintAt(f.fieldRow, f.promptColumn, kCommandExamples[i], false);
    t.SetColour(kField);
    t.Print(common::FitField(ValueOf(v, i), static_cast<size_t>(f.width)), false);
  }
  t.SetColour(kNormal);
  t.PrintAt(20, 15, "Press <F10> to CONTINUE, <Esc> to QUIT.", false);
  // Where the values came from, on the rows below the key line.
  for (size_t i = 0; i < notice.size() && i < 2; ++i) {
    t.console().WriteAt(common::FitField(notice[i], 75), 22 + static_cast<int>(i), 5);
  }
}

// Edits one field until its value passes the field's test or Esc is
// pressed; returns the key that ended the last edit.
std::string EditSetupField(Toolkit& t, SetupValues& v, int field) {
  const FieldSpec& f = kFields[field];
  std::string& stored = ValueOf(v, field);
  std::string key;
  for (;;) {
    t.SetColour(kField);
    t.MoveTo(f.fieldRow, f.fieldColumn);
    std::string edited = stored;
    int width = f.width;
    t.EditField(edited, width, key);
    edited = KeepLongValue(stored, edited, width);
    bool ok = true;
    if (key != keys::kEsc) {
      switch (f.kind) {
        case Kind::kCommand:
          stored = edited;
          t.MoveTo(f.fieldRow, f.fieldColumn);
          t.Print(stored, false);
          break;
        case Kind::kPacketName: {
          std::string name = common::DosUpper(edited);
          size_t dot = name.find('.');
          if (dot != std::string::npos) name.resize(dot);
          stored = name;
          t.MoveTo(f.fieldRow, f.fieldColumn);
          t.Print(common::FitField(stored, 8), false);
          break;
        }
        case Kind::kPath: {
          std::string path = common::DosUpper(edited);
          // "/" already ends a Linux path.
          if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
          stored = path;
          t.MoveTo(f.fieldRow, f.fieldColumn);
          t.Print(common::FitField(stored, 40), false);
          break;
        }
      }
    }
    switch (f.kind) {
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

Next RunIntroScreen(Toolkit& t, BuilderState& state) {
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
  t.SetColour(kNormal);
  const size_t count = sizeof(kIntro) / sizeof(kIntro[0]);
  for (size_t i = 0; i < count; ++i) {
    t.PrintAt(kIntro[i].row, kIntro[i].column, kIntro[i].text, i + 1 < count);
  }
  std::string key = t.ReadKey();
  if (key == keys::kEsc) {
    t.QuitBuilder();
    return Next::kQuit;
  }
  state.setup.packCommand = "PKZIP -m [FILE]";
  state.setup.unpackCommand = "PKUNZIP [FILE]";
  state.defaultPrivateRule = "N";
  return Next::kSetup;
}

Next RunSetupScreen(Toolkit& t, BuilderState& state) {
  DrawSetupScreen(t, state.setup, state.setupNotice);
  int field = 0;
  for (;;) {
    std::string key = EditSetupField(t, state.setup, field);
    if (field == kHostPacketNameField && key != keys::kEsc &&
        state.setup.hostPacketName != state.lookedUpHostName) {
      // The file this name gives is the one to be written: start from it.
      (void)LookUpEditedConfig(t.platform().disk, state);
      DrawSetupScreen(t, state.setup, state.setupNotice);
      // A file found, taken or not, is told before the screen is left.
      if (key == keys::kF10 && !state.setupNotice.empty()) continue;
    }
    if (key == keys::kUp) {
      field = field == 0 ? 5 : field - 1;
    } else if (key == keys::kDown || key == keys::kEnter) {
      field = field == 5 ? 0 : field + 1;
    } else if (key == keys::kEsc) {
      t.SetColour(kNormal);
      t.MoveTo(22, 1);
      t.QuitBuilder();
      return Next::kQuit;
    } else if (key == keys::kF10) {
      t.SetColour(kNormal);
      t.RestoreSavedCursor();
      return Next::kInspection;
    }
  }
}

}  // namespace velk::builder
