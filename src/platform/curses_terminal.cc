// ncursesw start-up and shut-down for the builder's full-screen terminal.
#include "platform/curses_terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velk::platform {
namespace {

// Short, so a lone Esc is told from the start of a key's sequence without a
// noticeable wait.
constexpr int kEscDelayMs = 25;

// What a signal handler needs to give the terminal back, made while curses
// runs: endwin() is not async-signal-safe, but write() and tcsetattr() are.
// `gTaken` is set while curses has the terminal (not while an archiver runs).
struct termios gShellModes;
bool gHaveShellModes = false;
char gRestoreBytes[512];
size_t gRestoreLength = 0;
volatile sig_atomic_t gTaken = 0;

// Appends a terminfo string (none when the entry lacks it) to the bytes.
void AddRestoreString(const char* capability) {
  if (capability == nullptr || capability == reinterpret_cast<const char*>(-1)) return;
  size_t n = std::strlen(capability);
  if (n > sizeof gRestoreBytes - gRestoreLength) return;
  std::memcpy(gRestoreBytes + gRestoreLength, capability, n);
  gRestoreLength += n;
}

// The bytes endwin() would send: plain attributes, the cursor to the bottom
// line and visible, the keypad and the alternate screen left.
void PrepareRestoreBytes() {
  gRestoreLength = 0;
  AddRestoreString(tigetstr("sgr0"));
  const char* move = tigetstr("cup");
  if (move != nullptr && move != reinterpret_cast<const char*>(-1)) {
    AddRestoreString(tiparm(move, LINES - 1, 0));
  }
  AddRestoreString(tigetstr("cnorm"));
  AddRestoreString(tigetstr("rmkx"));
  AddRestoreString(tigetstr("rmcup"));
}

// Gives the terminal back with async-signal-safe calls only and lets the
// signal do what it would have done. The action was reset to the default on
// entry and the signal stays blocked until the handler returns, so the
// re-raised signal ends the process then.
extern "C" void GiveBackTerminal(int sig) {
  const int savedErrno = errno;
  if (gTaken) {
    for (size_t done = 0; done < gRestoreLength;) {
      ssize_t w = write(STDOUT_FILENO, gRestoreBytes + done, gRestoreLength - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    if (gHaveShellModes) (void)tcsetattr(STDIN_FILENO, TCSADRAIN, &gShellModes);
  }
  errno = savedErrno;
  raise(sig);
}

void Catch(int sig, struct sigaction* old) {
  struct sigaction now {};
  sigaction(sig, nullptr, old);
  // A signal the caller chose to ignore (nohup) stays ignored.
  if (old->sa_handler == SIG_IGN) return;
  now.sa_handler = GiveBackTerminal;
  sigemptyset(&now.sa_mask);
  now.sa_flags = SA_RESETHAND;
  sigaction(sig, &now, nullptr);
}

std::string SizeMessage(int columns, int rows) {
  return "the terminal has " + std::to_string(columns) + " x " + std::to_string(rows) +
         " characters; at least " + std::to_string(CursesTerminal::kMinColumns) + " x " +
         std::to_string(CursesTerminal::kMinRows) + " are needed";
}

bool Utf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

std::unique_ptr<CursesTerminal> CursesTerminal::Open(std::string* err) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *err = "standard input and output must be a terminal";
    return nullptr;
  }
  // Tell a small terminal before anything is drawn on it.
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0 &&
      (ws.ws_col < kMinColumns || ws.ws_row < kMinRows)) {
    *err = SizeMessage(ws.ws_col, ws.ws_row);
    return nullptr;
  }
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    *err = "the terminal type is not set (TERM)";
    return nullptr;
  }

  // Wide output needs the character type of the user's locale; nothing else
  // of the locale is taken, so no other text handling changes. Without a
  // UTF-8 locale the glyphs could not be shown at all, and terminals today
  // expect UTF-8.
  setlocale(LC_CTYPE, "");
  if (!Utf8Locale()) setlocale(LC_CTYPE, "C.UTF-8");

  std::unique_ptr<CursesTerminal> t(new CursesTerminal());
  gHaveShellModes = tcgetattr(STDIN_FILENO, &gShellModes) == 0;
  // Ours first, so curses does not put in its own handlers for these.
  Catch(SIGINT, &t->oldInt_);
  Catch(SIGTERM, &t->oldTerm_);
  Catch(SIGHUP, &t->oldHup_);

  t->screen_ = newterm(nullptr, stdout, stdin);
  if (t->screen_ == nullptr) {
    *err = std::string("cannot use the terminal type \"") + term + "\"";
    return nullptr;  // the destructor puts the handlers back
  }
  set_term(t->screen_);
  if (COLS < kMinColumns || LINES < kMinRows) {
    *err = SizeMessage(COLS, LINES);
    return nullptr;
  }
  // cbreak keeps Ctrl-C a signal, so the user can always get out.
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  if (has_colors()) {
    // Without colours the painter falls back to reverse video.
    (void)start_color();
  }
  PrepareRestoreBytes();
  gTaken = 1;
  return t;
}

CursesTerminal::~CursesTerminal() {
  gTaken = 0;
  if (screen_ != nullptr) {
    if (!isendwin()) endwin();
    delscreen(screen_);
  }
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  sigaction(SIGHUP, &oldHup_, nullptr);
}

void CursesTerminal::Suspend() {
  if (suspended_) return;
  std::fflush(stdout);
  gTaken = 0;
  endwin();
  suspended_ = true;
}

void CursesTerminal::Resume() {
  if (!suspended_) return;
  suspended_ = false;
  // The program may have written anywhere; nothing on the terminal is known.
  clearok(curscr, TRUE);
  refresh();
  gTaken = 1;
}

}  // namespace velk::platform
