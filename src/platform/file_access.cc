/*
 * Turns what stat and faccessat answer into a short phrase for a setup check, with the effective
 * user's name when permission is what fails.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velk::platform {

std::string DirectoryWriteFault(const std::string& nativeDir) {
  struct stat st;
  if (stat(nativeDir.c_str(), &st) != 0) {
    return errno == ENOENT ? "does not exist"
                           : std::string("cannot be looked at: ") + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  // The effective ids, as a file is created with; search (x) is needed too.
  if (faccessat(AT_FDCWD, nativeDir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "is not writable by user " + CurrentUserName();
  }
  return "";
}

std::string CurrentUserName() {
  uid_t uid = geteuid();
  struct passwd pw;
  struct passwd* found = nullptr;
  char buffer[4096];
  // A user without an entry gives 0 with found still null, so both are tested; an entry too long
  // for the buffer is an error, and the uid's digits serve then too.
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

}  // namespace velk::platform
