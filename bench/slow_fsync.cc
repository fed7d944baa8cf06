// A disk under load, for bench/pack: preloaded (LD_PRELOAD), it makes every
// fsync and fdatasync of a process wait SLOW_FSYNC_MS milliseconds (default
// 5) before it syncs, as a busy disk makes them wait. Programs that never
// sync are not slowed at all, which is the point of the comparison.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

namespace {

void Wait() {
  const char* text = std::getenv("SLOW_FSYNC_MS");
  const long ms = text != nullptr ? std::atol(text) : 5;
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  Wait();
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  Wait();
  return real(fd);
}
