// An unpack command that costs nothing: hard-links MESSAGES.DAT and
// NETFLAGS.DAT of DIR, and its HEADERS.DAT when it has one, into the
// current directory, over any file of the same name (as `ln -f`). The packet argument is ignored.
// One small program, not a shell and ln, so the stand-in's own start-up weighs as little as it can.
// Usage: link-unpack DIR [PACKET]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: link-unpack DIR [PACKET]\n", stderr);
    return 2;
  }
  for (const char* name : {"MESSAGES.DAT", "NETFLAGS.DAT", "HEADERS.DAT"}) {
    std::string from = std::string(argv[1]) + "/" + name;
    if (std::strcmp(name, "HEADERS.DAT") == 0 && access(from.c_str(), F_OK) != 0) continue;
    if (unlink(name) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "link-unpack: %s: %s\n", name, std::strerror(errno));
      return 1;
    }
    if (link(from.c_str(), name) != 0) {
      std::fprintf(stderr, "link-unpack: %s: %s\n", from.c_str(), std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
