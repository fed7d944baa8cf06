// The temporary file families and their removal on a terminating signal.
// The handler may only use async-signal-safe calls, so each family is a
// directory descriptor and a stem in a fixed slot, and the names are made
// again from the stem and a count.
#include "platform/temp_files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/retry.h"

namespace velk::platform {
namespace {

constexpr int kSlots = 8;
// SIGBUS too: a file mapped for reading that another process cuts short
// (an archive being unpacked) faults the reader, which ends as it would.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGBUS};

struct Slot {
  volatile sig_atomic_t used = 0;
  volatile sig_atomic_t count = 0;  // files 0 to count - 1 may exist
  int dirFd = -1;
  char stem[NAME_MAX + 1] = {};
};

Slot slots[kSlots];

// STEM + n + ".tmp" into `out` (NAME_MAX + 1 bytes); false when too long.
bool FormatName(const char* stem, long n, char* out) {
  char digits[24];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  size_t pos = 0;
  for (const char* s = stem; *s != '\0'; ++s) out[pos++] = *s;
  if (pos + static_cast<size_t>(len) + 4 > NAME_MAX) return false;
  while (len > 0) out[pos++] = digits[--len];
  for (const char* s = ".tmp"; *s != '\0'; ++s) out[pos++] = *s;
  out[pos] = '\0';
  return true;
}

void RemoveFiles(const Slot& slot) {
  char name[NAME_MAX + 1];
  for (long i = 0; i < slot.count; ++i) {
    if (FormatName(slot.stem, i, name)) unlinkat(slot.dirFd, name, 0);
  }
}

// The action was reset to the default on entry and the signal stays blocked
// until the handler returns, so the re-raised signal ends the process then.
extern "C" void RemoveAndRaise(int sig) {
  int saved = errno;
  for (const Slot& slot : slots) {
    if (slot.used != 0) RemoveFiles(slot);
  }
  raise(sig);
  errno = saved;
}

void CatchSignals() {
  for (int sig : kSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction now {};
    now.sa_handler = RemoveAndRaise;
    sigemptyset(&now.sa_mask);
    for (int other : kSignals) sigaddset(&now.sa_mask, other);
    now.sa_flags = SA_RESETHAND;
    sigaction(sig, &now, nullptr);
  }
}

// Keeps the three signals away while a slot is filled or emptied.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

std::string ErrnoText(int code) { return std::generic_category().message(code); }

}  // namespace

TempFiles::~TempFiles() { RemoveAll(); }

bool TempFiles::Open(const std::string& dir, const std::string& prefix, std::string* reason) {
  static const bool caught = (CatchSignals(), true);
  (void)caught;
  RemoveAll();
  std::random_device random;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
  std::string stem = prefix + hex + "-";
  if (stem.size() + 24 > NAME_MAX) {
    *reason = ErrnoText(ENAMETOOLONG);
    return false;
  }
  int fd = RetryOnInterrupt([&] { return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  SignalsBlocked blocked;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.used != 0) continue;
    slot.dirFd = fd;
    std::memcpy(slot.stem, stem.c_str(), stem.size() + 1);
    slot.count = 0;
    slot.used = 1;
    slot_ = i;
    dir_ = dir;
    stem_ = stem;
    count_ = 0;
    return true;
  }
  close(fd);
  *reason = "too many temporary files open";
  return false;
}

std::FILE* TempFiles::Create(size_t* index, std::string* reason) {
  if (slot_ < 0) {
    *reason = ErrnoText(EBADF);
    return nullptr;
  }
  Slot& slot = slots[slot_];
  char name[NAME_MAX + 1];
  FormatName(stem_.c_str(), static_cast<long>(count_), name);
  // Counted before it exists, so that a signal between the two finds it.
  slot.count = static_cast<sig_atomic_t>(count_ + 1);
  int fd = RetryOnInterrupt([&] {
    return openat(slot.dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (fd < 0) {
    *reason = ErrnoText(errno);
    // An existing file of that name is not ours to remove.
    slot.count = static_cast<sig_atomic_t>(count_);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "wb");
  if (f == nullptr) {
    *reason = ErrnoText(errno);
    close(fd);
    unlinkat(slot.dirFd, name, 0);
    slot.count = static_cast<sig_atomic_t>(count_);
    return nullptr;
  }
  *index = count_++;
  return f;
}

std::string TempFiles::Path(size_t index) const {
  char name[NAME_MAX + 1];
  FormatName(stem_.c_str(), static_cast<long>(index), name);
  return dir_ + "/" + name;
}

void TempFiles::Remove(size_t index) {
  if (slot_ < 0 || index >= count_) return;
  char name[NAME_MAX + 1];
  FormatName(stem_.c_str(), static_cast<long>(index), name);
  unlinkat(slots[slot_].dirFd, name, 0);
}

void TempFiles::RemoveAll() {
  if (slot_ < 0) return;
  Slot& slot = slots[slot_];
  RemoveFiles(slot);
  SignalsBlocked blocked;
  slot.used = 0;
  close(slot.dirFd);
  slot.dirFd = -1;
  slot_ = -1;
}

}  // namespace velk::platform
