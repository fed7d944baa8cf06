// The subscription screen and the files it keeps for velk.
#include "builder/subscription_screen.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/config.h"
#include "common/dos_text.h"

namespace velk::builder {

namespace {

// The rows depend on each other: the list titles print one row above this, seven entries end on
// row 15, the choices' heading takes row 17, and the note, problem and key rows follow the four
// choices. Moving or lengthening one block means shifting those below it.
constexpr int kListRow = 9;
constexpr size_t kListRows = 7;  // rows 9 to 15; row 16 tells how many more
constexpr int kStartColumn = 5, kStopColumn = 45;
constexpr int kChoiceRow = 18;  // the four choices, rows 18 to 21
constexpr int kNoteRow = 22, kProblemRow = 23, kKeysRow = 24;
// The two fields: the last N, and the date.
constexpr int kLastColumn = 20, kLastWidth = 5;
constexpr int kSinceColumn = 33, kSinceWidth = 8;

bool Contains(const std::vector<int16_t>& set, int16_t n) {
  return std::find(set.begin(), set.end(), n) != set.end();
}

// Right-aligning the number in six cells keeps the names of both lists in line; the trim drops the
// blanks that pad a stored name.
std::string Listed(const HostChange& c) {
  return common::RightAlign(common::DosNumber(c.number), 6) + " " +
         std::string(common::TrimRight(c.name));
}

// Only the display is cut at seven entries. With nine in the list, rows 9 to 15 show seven and row
// 16 says "... and 2 more", yet all nine go into the request lines.
void DrawList(Toolkit& toolkit, int column, const char* title,
              const std::vector<HostChange>& list) {
  toolkit.PrintAt(kListRow - 1, column, title, false);
  size_t shown = 0;
  for (const HostChange& c : list) {
    if (shown == kListRows) break;
    toolkit.PrintAt(kListRow + static_cast<int>(shown++), column, Listed(c), false);
  }
  if (list.empty()) toolkit.PrintAt(kListRow, column, "  (none)", false);
  if (list.size() > shown) {
    // One format string: a short literal appended is folded into the
    // code, where a spelling check of the package reads "mor".
    char more[48];
    std::snprintf(more, sizeof more, "  ... and %zu more", list.size() - shown);
    toolkit.PrintAt(kListRow + static_cast<int>(kListRows), column, more, false);
  }
}

// Draws both fields before either is edited, so their starting values show while another choice is
// marked. The colour goes back to kNormal at the end because later prints rely on it.
void DrawChoices(Toolkit& toolkit, const std::string& last, const std::string& since) {
  toolkit.PrintAt(kChoiceRow - 1, 5, "A conference that starts gets (Up and Down choose):", false);
  toolkit.PrintAt(kChoiceRow, 8, "new messages only", false);
  toolkit.PrintAt(kChoiceRow + 1, 8, "the last", false);
  toolkit.PrintAt(kChoiceRow + 1, kLastColumn + kLastWidth + 1, "messages", false);
  toolkit.PrintAt(kChoiceRow + 2, 8, "the messages since", false);
  toolkit.PrintAt(kChoiceRow + 2, kSinceColumn + kSinceWidth + 1, "(mm/dd/yy)", false);
  toolkit.PrintAt(kChoiceRow + 3, 8, "everything it holds, which can mean many packets", false);
  toolkit.SetColour(kField);
  toolkit.PrintAt(kChoiceRow + 1, kLastColumn, common::FitField(last, kLastWidth), false);
  toolkit.PrintAt(kChoiceRow + 2, kSinceColumn, common::FitField(since, kSinceWidth), false);
  toolkit.SetColour(kNormal);
}

// Rewrites the mark cell of all four rows, which blanks the old mark without having to remember
// where it was.
void MarkChoice(Toolkit& toolkit, int choice) {
  for (int i = 0; i < 4; ++i) toolkit.PrintAt(kChoiceRow + i, 5, i == choice ? ">" : " ", false);
}

// Blanks the row first, so a short message leaves no tail of a longer one behind it.
void Problem(Toolkit& toolkit, const std::string& text) {
  toolkit.PrintAt(kProblemRow, 1, std::string(79, ' '), false);
  toolkit.PrintAt(kProblemRow, 5, text, false);
}

// The last N as the hub takes it: 1 to 99999 (the field's width).
bool ValidLast(const std::string& text) {
  // The digit test runs before the parse, so signs and blanks are refused there. "0" and "00000"
  // pass it and fail the last test.
  return !text.empty() && text.size() <= kLastWidth &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         common::ParseDosNumber(text) >= 1;
}

// Where a copy goes: named after the host packet, beside the configuration.
std::string CopyName(const BuilderState& state, std::string_view extension) {
  return state.setup.hostPacketName + std::string(extension);
}

}  // namespace

// Compares the host numbers of the marked pairs with those of the configuration started from. With
// 3 and 5 marked now and 5 and 8 in the old lines, 3 starts, 8 stops and 5 appears in neither
// list. Without a configuration, every paired conference starts and none stops.
PairingChanges ChangedHostConferences(const BuilderState& state) {
  std::vector<int16_t> written, before;
  for (const NodeConference& entry : state.nodeTable) {
    // Both tests are needed: a marked entry can still have host number -1, which means not paired.
    if (entry.netMark == kNetMark && entry.hostNumber >= 0) written.push_back(entry.hostNumber);
  }
  if (state.edited) {
    for (const common::ConferenceEntry& line : state.edited->lines) {
      before.push_back(line.HostConference);
    }
  }
  PairingChanges changes;
  std::vector<int16_t> listed;  // a number the host table gives twice is listed once
  // Walking the host table gives both lists the packet's order and its names. A conference of the
  // old lines that the host packet no longer has is therefore not listed as a stop.
  for (const HostConference& host : state.hostTable) {
    // Conference 0 is passed over, so it is never in either list, even when its pairing changed.
    if (host.number == 0 || Contains(listed, host.number)) continue;
    listed.push_back(host.number);
    const bool now = Contains(written, host.number), then = Contains(before, host.number);
    if (now && !then) changes.starts.push_back({host.number, host.name});
    if (then && !now) changes.stops.push_back({host.number, host.name});
  }
  return changes;
}

std::vector<std::string> QueueLines(const PairingChanges& changes,
                                    const common::StartChoice& choice) {
  std::vector<int64_t> starts, stops;
  for (const HostChange& c : changes.starts) starts.push_back(c.number);
  for (const HostChange& c : changes.stops) stops.push_back(c.number);
  return common::SubscriptionLines(starts, stops, choice);
}

// Adds to the queue by reading it whole and replacing it with the longer text, so requests from
// earlier runs stay ahead of the new ones. The caller must hold the directory lock across the
// call.
bool QueueControlLines(platform::Disk& disk, const std::string& hostPacketName,
                       const std::vector<std::string>& lines) {
  const std::string name = hostPacketName + std::string(common::kControlQueueExtension);
  std::string text;
  // A missing file just means an empty queue. One that exists but cannot be read ends the call
  // here, before the replace would lose its lines.
  if (disk.FileExists(name) && !common::ReadWholeFile(disk, name, &text)) return false;
  // A last line without its line end would otherwise run together with the first new request.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return disk.ReplaceFile(name, text);
}

// Brings both copies in line with the state: bytes that are there are written, and a copy without
// bytes is deleted. Empty CONTROL.DAT bytes count as none, while a DOOR.ID that is present but
// empty is still written. A failure on the first copy leaves the second untouched.
bool KeepHostCopies(platform::Disk& disk, const BuilderState& state) {
  const std::string door = CopyName(state, common::kDoorIdCopyExtension);
  const std::string control = CopyName(state, common::kControlDatCopyExtension);
  // An older copy would vouch for a hub or a conference list the packet
  // no longer shows.
  auto keep = [&](const std::string& name, const std::string* bytes) {
    if (bytes != nullptr) return disk.ReplaceFile(name, *bytes);
    // Having nothing to keep and no old copy counts as success.
    return !disk.Exists(name) || disk.DeleteFile(name);
  };
  return keep(control, state.hostControlBytes.empty() ? nullptr : &state.hostControlBytes) &&
         keep(door, state.hostDoorId ? &*state.hostDoorId : nullptr);
}

// Loops until Esc, which writes nothing, or until one write has been tried. Bad input and a failed
// lock keep the loop going with the typed values intact. With no conference to start, the choices
// are neither drawn nor moved, and F10 or Enter queues the stops alone.
void RunSubscriptionScreen(Toolkit& toolkit, const BuilderState& state,
                           const PairingChanges& changes) {
  platform::Disk& disk = toolkit.platform().disk;
  const std::string queue =
      state.setup.hostPacketName + std::string(common::kControlQueueExtension);
  toolkit.SetColour(kNormal);
  toolkit.ClearWorkArea();
  toolkit.ShowCursor(false);
  toolkit.PrintAt(5, 5,
                  state.edited ? "The host conferences differ from those of the " +
                                     state.setup.hostPacketName + ".CFG you started from."
                               : "The hub is to send the host conferences you paired.",
                  false);
  toolkit.PrintAt(
      6, 5, "velk can ask the hub to start and stop sending them: " + queue + " holds the", false);
  toolkit.PrintAt(7, 5, "requests, and the next outbound run sends each of them once.", false);
  DrawList(toolkit, kStartColumn, "START", changes.starts);
  DrawList(toolkit, kStopColumn, "STOP", changes.stops);
  const bool starts = !changes.starts.empty();
  std::string last = "25", since;
  if (starts) DrawChoices(toolkit, last, since);
  // Told here, so nobody waits for what the hub would never do; velk keeps
  // the lines queued all the same.
  common::ControlHub hub{"", std::string(common::kHubTakesNoControls)};
  // Without a DOOR.ID the refusal set above stands and is shown as the note. It only informs: F10
  // still writes.
  if (state.hostDoorId) hub = common::HubTakingControls(common::ReadDoorId(*state.hostDoorId));
  if (!hub.refusal.empty()) {
    toolkit.PrintAt(kNoteRow, 5, "Note: " + hub.refusal + ".", false);
  } else if (hub.controlName == "SBBS") {
    // Its event thread, which imports every REP packet sent by FTP or
    // HTTP, acts on them without saving the account's scan.
    toolkit.PrintAt(kNoteRow, 5,
                    "Note: Synchronet 3.22a does not keep these from a REP sent by FTP or HTTP.",
                    false);
  }
  toolkit.PrintAt(kKeysRow, 5, "Press <F10> to write " + queue + ", <Esc> to write nothing.",
                  false);
  // One number serves as the row offset from kChoiceRow, the selector of the field and the value
  // cast to StartFrom, so the order of the rows and of that enum must agree.
  int choice = 0;
  for (;;) {
    std::string key;
    if (starts) {
      MarkChoice(toolkit, choice);
      if (choice == 1 || choice == 2) {
        // A reference, so the edit lands in last or since and survives a move to another choice.
        std::string& value = choice == 1 ? last : since;
        int width = choice == 1 ? kLastWidth : kSinceWidth;
        toolkit.ShowCursor(true);
        toolkit.MoveTo(kChoiceRow + choice, choice == 1 ? kLastColumn : kSinceColumn);
        toolkit.SetColour(kField);
        toolkit.EditField(value, width, key);
        toolkit.SetColour(kNormal);
        toolkit.ShowCursor(false);
      } else {
        key = toolkit.ReadKey();
      }
    } else {
      key = toolkit.ReadKey();
    }
    if (key == keys::kEsc) return;
    if (starts && key == keys::kDown) choice = (choice + 1) % 4;
    // Adding 3 steps back by one without going negative: from 0 it gives 3, from 2 it gives 5 % 4
    // = 1.
    if (starts && key == keys::kUp) choice = (choice + 3) % 4;
    if (key != keys::kF10 && key != keys::kEnter) continue;
    common::StartChoice start;
    start.from = static_cast<common::StartFrom>(choice);
    if (start.from == common::StartFrom::kLast) {
      if (!ValidLast(last)) {
        Problem(toolkit, "Give the last N as a number from 1 to 99999.");
        continue;
      }
      start.last = common::ParseDosNumber(last);
    }
    if (start.from == common::StartFrom::kSince) {
      since = common::DosUpper(since);
      if (!common::IsControlDate(since)) {
        Problem(toolkit, "Give the date as mm/dd/yy, as 01/15/26.");
        continue;
      }
      start.since = since;
    }
    // velk reads and renames the file under this lock.
    bool held = false;
    // Taken only once the input has passed, so the lock is not held while the user types. The held
    // flag tells a directory in use from one that cannot be locked.
    std::unique_ptr<platform::Lock> lock = disk.LockDirectory(".", &held);
    if (!lock) {
      Problem(toolkit, held ? "velk is working in this directory: press <F10> again later."
                            : "This directory cannot be locked: " + queue + " not written.");
      continue;
    }
    const bool written =
        QueueControlLines(disk, state.setup.hostPacketName, QueueLines(changes, start));
    // Released before the wait for a key below, or velk would be locked out for as long as the
    // message stands.
    lock.reset();
    toolkit.SetColour(kNormal);
    toolkit.ClearWorkArea();
    if (written) {
      toolkit.PrintAt(5, 5, queue + " written: the next outbound run of velk sends it.", false);
    } else {
      toolkit.PrintAt(5, 5, "ERROR!  " + queue + " could not be written; nothing was queued.",
                      false);
    }
    toolkit.PrintAt(7, 20, "-------- Press a key to continue --------", false);
    (void)toolkit.ReadKey();  // any key goes on
    // A failed write ends the screen too, and the caller gets no result; the message is the only
    // sign of it.
    return;
  }
}

}  // namespace velk::builder
