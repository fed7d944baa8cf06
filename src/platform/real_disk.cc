// RealDisk: POSIX file services behind the Disk interface; the files it
// opens are RealFiles.
#include "platform/real_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "platform/ascii.h"
#include "platform/dos_path.h"
#include "platform/file_sync.h"
#include "platform/native_path.h"
#include "platform/real_file.h"
#include "platform/retry.h"

namespace velk::platform {
namespace {

// ReplaceFile's temporary name for NAME: ".NAME.", eight hexadecimal digits
// and ".tmp".
std::string TemporaryName(const std::string& name, unsigned random) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", random);
  return "." + name + "." + suffix + ".tmp";
}

bool IsTemporaryName(std::string_view name, std::string_view entry) {
  constexpr size_t kDigits = 8;
  if (entry.size() != name.size() + kDigits + 6 || entry[0] != '.' ||
      entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.' ||
      !entry.ends_with(".tmp")) {
    return false;
  }
  std::string_view digits = entry.substr(name.size() + 2, kDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string ProcessCwd() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

bool IsRegular(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::vector<std::string>> ListNativeDir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  return names;
}

namespace {

std::string ParentDir(const std::string& native) {
  return std::string(SplitNativePath(native).dir);
}

int64_t Nanoseconds(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

bool NativeDirLookup::HasEntry(const std::string& dir, const std::string& name) {
  // A name with a NUL byte would be cut short by the system call.
  if (name.find('\0') != std::string::npos) return false;
  struct stat st;
  std::string path = dir == "/" ? "/" + name : dir + "/" + name;
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// Spelling a name in every letter case and looking each up costs one
// lstat per spelling (1 to 10 us on ext4, the more for a spelling the
// kernel has not seen); a listing costs about 0.4 us per entry, and a
// directory's size tells roughly how many entries it has (20 to 40 bytes
// each on the common file systems). An 8.3 name has at most 11 letters.
constexpr size_t kMostProbedLetters = 12;
constexpr int64_t kDirBytesPerProbe = 256;

bool ProbingIsCheaper(const struct stat& dir, const std::string& name) {
  size_t letters = static_cast<size_t>(std::count_if(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }));
  return letters <= kMostProbedLetters &&
         (int64_t{1} << letters) * kDirBytesPerProbe <= static_cast<int64_t>(dir.st_size);
}

enum class Probe { kFound, kNone, kUnknown };

// The first spelling of `name` in byte order, its letters a to z taken in
// either case, that `dir` has an entry for. Upper case sorts before lower,
// so counting up with the leftmost letter as the highest bit, 0 for upper
// case, visits the spellings in byte order. kUnknown when the directory
// cannot be searched; a listing may still tell.
Probe ProbeSpellings(const std::string& dir, const std::string& name, std::string* found) {
  if (name.find('\0') != std::string::npos) return Probe::kNone;
  std::vector<size_t> letters;
  std::string spelling = name;
  for (size_t i = 0; i < spelling.size(); ++i) {
    char& c = spelling[i];
    c = AsciiUpper(c);
    if (c >= 'A' && c <= 'Z') letters.push_back(i);
  }
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Probe::kUnknown;
  Probe result = Probe::kNone;
  const size_t n = letters.size();
  for (uint32_t bits = 0; bits < (uint32_t{1} << n); ++bits) {
    for (size_t k = 0; k < n; ++k) {
      char& c = spelling[letters[k]];
      bool lower = ((bits >> (n - 1 - k)) & 1) != 0;
      c = static_cast<char>((c & ~0x20) | (lower ? 0x20 : 0));
    }
    struct stat st;
    if (fstatat(fd, spelling.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      *found = spelling;
      result = Probe::kFound;
      break;
    }
    if (errno != ENOENT) {
      // Too long a name matches nothing; anything else is for a listing.
      result = errno == ENAMETOOLONG ? Probe::kNone : Probe::kUnknown;
      break;
    }
  }
  close(fd);
  return result;
}

}  // namespace

// A change in the same clock tick as the one before it leaves a directory's
// modification time as it was, so a directory that changed this recently
// may change again unseen: what was learnt of it holds only until another
// program runs or this one changes the directory.
constexpr int64_t kStillFor = 2'000'000'000;

const NativeDirLookup::Listing* NativeDirLookup::CurrentListing(const std::string& dir,
                                                                const struct stat& st) const {
  auto it = listings_.find(dir);
  if (it != listings_.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
      it->second.modifiedNanoseconds == Nanoseconds(st.st_mtim)) {
    return &it->second;
  }
  return nullptr;
}

const NativeDirLookup::Listing* NativeDirLookup::Fetch(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    listings_.erase(dir);
    return nullptr;
  }
  if (const Listing* kept = CurrentListing(dir, st)) return kept;
  return Read(dir, st);
}

const NativeDirLookup::Listing* NativeDirLookup::Read(const std::string& dir,
                                                      const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  ++listingsRead_;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    listings_.erase(dir);
    return nullptr;
  }
  Listing listing{st.st_dev, st.st_ino, Nanoseconds(st.st_mtim), false, {}, {}};
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // The entry's type comes with the listing on most file systems; only
    // where it does not is the entry looked at.
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN) {
      struct stat entry;
      regular =
          fstatat(dirfd(d), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode);
    }
    listing.names.push_back(std::move(n));
    listing.regular.push_back(regular);
  }
  closedir(d);
  listing.recent = Nanoseconds(now) - listing.modifiedNanoseconds <= kStillFor;
  return &(listings_[dir] = std::move(listing));
}

NativeDirLookup::Probes& NativeDirLookup::ProbesOf(const std::string& dir, const struct stat& st) {
  Probes& probes = probes_[dir];
  if (probes.device != st.st_dev || probes.inode != st.st_ino ||
      probes.modifiedNanoseconds != Nanoseconds(st.st_mtim)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    probes = Probes{st.st_dev, st.st_ino, Nanoseconds(st.st_mtim), false, {}};
    probes.recent = Nanoseconds(now) - probes.modifiedNanoseconds <= kStillFor;
  }
  return probes;
}

std::optional<std::string> NativeDirLookup::FindCaseBlind(const std::string& dir,
                                                          const std::string& name) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    listings_.erase(dir);
    return std::nullopt;
  }
  const Listing* listing = CurrentListing(dir, st);
  if (listing == nullptr && ProbingIsCheaper(st, name)) {
    // A large directory is not listed for one name: its spellings are
    // looked up one by one, which asks the file system itself each time.
    Probes& probes = ProbesOf(dir, st);
    std::string key = DosUpperCase(name);
    if (auto known = probes.answers.find(key); known != probes.answers.end()) return known->second;
    std::string found;
    switch (ProbeSpellings(dir, name, &found)) {
      case Probe::kFound:
        return probes.answers[key] = found;
      case Probe::kNone:
        return probes.answers[key] = std::nullopt;
      case Probe::kUnknown:
        break;
    }
  }
  if (listing == nullptr) listing = Read(dir, st);
  if (listing == nullptr) return std::nullopt;
  return FirstCaseBlindMatch(listing->names, name);
}

std::optional<std::vector<std::string>> NativeDirLookup::RegularFiles(const std::string& dir) {
  const Listing* listing = Fetch(dir);
  if (listing == nullptr) return std::nullopt;
  std::vector<std::string> files;
  for (size_t i = 0; i < listing->names.size(); ++i) {
    if (listing->regular[i]) files.push_back(listing->names[i]);
  }
  return files;
}

void NativeDirLookup::ForgetRecent() {
  std::erase_if(listings_, [](const auto& entry) { return entry.second.recent; });
  std::erase_if(probes_, [](const auto& entry) { return entry.second.recent; });
}

RealDisk::RealDisk() : cwd_(ProcessCwd()) {}
RealDisk::RealDisk(std::string cwd) : cwd_(std::move(cwd)) {}

std::string RealDisk::NativePath(std::string_view dosPath) {
  return ResolveDosPath(dosPath, cwd_, lookup_);
}

void RealDisk::Changed(const std::string& native) { lookup_.Forget(ParentDir(native)); }

std::string RealDisk::AbsoluteAsSpelled(std::string_view native) const {
  if (native.starts_with('/')) return std::string(native);
  return (cwd_ == "/" ? "" : cwd_) + "/" + std::string(native);
}

std::unique_ptr<File> RealDisk::OpenFile(std::string_view dosPath, OpenMode mode, Links links) {
  const std::string native = NativePath(dosPath);
  int flags = O_CLOEXEC | (links == Links::kFollow ? 0 : O_NOFOLLOW);
  switch (mode) {
    case OpenMode::kRead:
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::kAppend:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
      if (unlink(native.c_str()) != 0 && errno != ENOENT) return nullptr;
      break;
  }
  if ((flags & O_CREAT) != 0) Changed(native);
  // Without O_NONBLOCK a FIFO under the name would hang the open until
  // someone opened its other end; it is refused below like any non-file.
  int fd = RetryOnInterrupt([&] { return open(native.c_str(), flags | O_NONBLOCK, 0666); });
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<RealFile>(fd, mode == OpenMode::kAppend);
}

bool RealDisk::RegularFileExists(std::string_view dosPath, Links links) {
  if (links == Links::kFollow) return IsRegular(NativePath(dosPath));
  struct stat st;
  return lstat(NativePath(dosPath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// The flock of an open descriptor (a directory's or a lock file's: the
// caller opened it as one or the other), held while the descriptor is.
class HeldFlock : public Lock {
 public:
  explicit HeldFlock(int fd) : fd_(fd) {}
  ~HeldFlock() override { close(fd_); }  // closing the last descriptor releases the lock
  void ShareWithChildren() override { (void)fcntl(fd_, F_SETFD, 0); }

 private:
  int fd_;
};

// Takes the exclusive flock of `fd` without waiting; on failure closes it
// and says in `*held` whether another process holds the lock.
std::unique_ptr<Lock> TakeFlock(int fd, bool* held) {
  if (RetryOnInterrupt([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    *held = errno == EWOULDBLOCK;
    close(fd);
    return nullptr;
  }
  return std::make_unique<HeldFlock>(fd);
}

}  // namespace

std::unique_ptr<Lock> RealDisk::LockDirectory(std::string_view dosDir, bool* held) {
  *held = false;
  int fd = RetryOnInterrupt(
      [&] { return open(NativePath(dosDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return nullptr;
  return TakeFlock(fd, held);
}

bool RealDisk::Exists(std::string_view dosPath) {
  struct stat st;
  return lstat(NativePath(dosPath).c_str(), &st) == 0;
}

std::vector<std::string> RealDisk::ListFiles(std::string_view dosDir) {
  return lookup_.RegularFiles(NativePath(dosDir)).value_or(std::vector<std::string>{});
}

bool RealDisk::CopyFile(std::string_view fromDosPath, std::string_view toNative) {
  std::unique_ptr<File> from = Open(fromDosPath, OpenMode::kRead);
  if (!from) return false;
  std::string to = AbsoluteAsSpelled(toNative);
  Changed(to);
  int fd = RetryOnInterrupt(
      [&] { return open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); });
  if (fd < 0) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (int64_t at = 0; ok;) {
    int64_t got = from->ReadAt(at, buffer.data(), buffer.size());
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = WriteAll(fd, buffer.data(), static_cast<size_t>(got), at);
    at += got;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && SyncToDisk(ParentDir(to));
  if (!ok) unlink(to.c_str());
  return ok;
}

NewFile RealDisk::LinkNewFile(std::string_view toNative, std::string_view tempNative, File& from,
                              std::string* error) {
  const std::string to = AbsoluteAsSpelled(toNative);
  const std::string temp = AbsoluteAsSpelled(tempNative);
  Changed(to);
  Changed(temp);
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return NewFile::kNameTaken;
  (void)unlink(temp.c_str());
  int fd = RetryOnInterrupt([&] {
    return open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  if (fd < 0) {
    *error = "cannot create " + temp + ": " + std::strerror(errno);
    return NewFile::kFailed;
  }
  std::vector<char> buffer(65536);
  bool ok = true;
  for (int64_t at = 0;;) {
    int64_t got = from.ReadAt(at, buffer.data(), buffer.size());
    if (got <= 0) {
      ok = got == 0 && at == from.Size();
      break;
    }
    if (!(ok = WriteAll(fd, buffer.data(), static_cast<size_t>(got), at))) break;
    at += got;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  // link() never replaces: a file that came under the name meanwhile stays.
  if (ok && link(temp.c_str(), to.c_str()) != 0) {
    const int err = errno;
    (void)unlink(temp.c_str());
    if (err == EEXIST) return NewFile::kNameTaken;
    *error = "cannot write " + to + ": " + std::strerror(err);
    return NewFile::kFailed;
  }
  (void)unlink(temp.c_str());
  if (!ok) {
    *error = "cannot write " + temp;
    return NewFile::kFailed;
  }
  // Best effort: the file is under its name, and the host may be taking it
  // already, so a failure here is no reason to write it again.
  (void)SyncToDisk(ParentDir(to));
  return NewFile::kLinked;
}

std::unique_ptr<Lock> RealDisk::LockFile(std::string_view dosPath, bool* held) {
  *held = false;
  const std::string native = NativePath(dosPath);
  Changed(native);
  int fd = RetryOnInterrupt(
      [&] { return open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;  // no lock file at all, so nobody holds it
  }
  return TakeFlock(fd, held);
}

bool RealDisk::DirectoryExists(std::string_view dosPath) {
  return IsDirectory(NativePath(dosPath));
}

bool RealDisk::HasFiles(std::string_view dosDir) {
  std::string dir = NativePath(dosDir);
  std::optional<std::vector<std::string>> names = ListNativeDir(dir);
  if (!names) return false;
  for (const std::string& n : *names) {
    if (IsRegular(dir + "/" + n)) return true;
  }
  return false;
}

bool RealDisk::DeleteFiles(std::string_view dosDir) {
  std::string dir = NativePath(dosDir);
  lookup_.Forget(dir);
  std::optional<std::vector<std::string>> names = ListNativeDir(dir);
  if (!names) return false;
  bool all = true;
  for (const std::string& n : *names) {
    std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    // A link is removed as a link; what it points to is never touched.
    bool file = S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && IsRegular(path));
    if (file && unlink(path.c_str()) != 0) all = false;
  }
  return all;
}

bool RealDisk::DeleteFile(std::string_view dosPath) {
  std::string native = NativePath(dosPath);
  Changed(native);
  return IsRegular(native) && unlink(native.c_str()) == 0;
}

bool RealDisk::RemoveNativeFile(std::string_view native) {
  std::string path = AbsoluteAsSpelled(native);
  Changed(path);
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RealDisk::CanWriteIn(std::string_view dosDir) {
  // The effective ids, as a file is created with, and as velk-node --check
  // asks (DirectoryWriteFault): both programs agree on what is writable.
  return faccessat(AT_FDCWD, NativePath(dosDir).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string RealDisk::LastError() const {
  return errno == 0 ? std::string() : std::strerror(errno);
}

bool RealDisk::MakeDir(std::string_view dosPath) {
  std::string native = NativePath(dosPath);
  Changed(native);
  return mkdir(native.c_str(), 0777) == 0;
}

bool RealDisk::RemoveDir(std::string_view dosPath) {
  std::string native = NativePath(dosPath);
  Changed(native);
  lookup_.Forget(native);
  return rmdir(native.c_str()) == 0;
}

bool RealDisk::ChangeDir(std::string_view dosPath) {
  std::string native = NativePath(dosPath);
  if (!IsDirectory(native)) return false;
  cwd_ = native;
  return true;
}

std::optional<FileIdentity> RealDisk::Identity(std::string_view dosPath) {
  struct stat st;
  if (stat(NativePath(dosPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modifiedNanoseconds =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

bool RealDisk::ReplaceFile(std::string_view dosPath, std::string_view contents, ReplaceSync sync) {
  std::string native = NativePath(dosPath);
  Changed(native);
  const NativeSplit split = SplitNativePath(native);
  const std::string dir(split.dir);
  // A fresh name that nobody can guess, created exclusively: a file or a
  // link planted under it is never opened or written through.
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "/" + TemporaryName(std::string(split.name), random());
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return false;
  }
  if (fd < 0) return false;
  bool ok = WriteAll(fd, contents.data(), contents.size(), 0) && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(temp.c_str(), native.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // The rename is durable only once the directory is.
  return sync == ReplaceSync::kContentsOnly || SyncToDisk(dir);
}

void RealDisk::RemoveReplaceLeftovers(std::string_view dosPath) {
  std::string native = NativePath(dosPath);
  Changed(native);
  const NativeSplit split = SplitNativePath(native);
  const std::string dir(split.dir);
  const std::string name(split.name);
  std::optional<std::vector<std::string>> entries = ListNativeDir(dir);
  if (!entries) return;
  for (const std::string& entry : *entries) {
    if (IsTemporaryName(name, entry)) (void)unlink((dir + "/" + entry).c_str());
  }
}

bool RealDisk::Rename(std::string_view fromDosPath, std::string_view toDosPath) {
  std::string from = NativePath(fromDosPath);
  std::string to = NativePath(toDosPath);
  Changed(from);
  Changed(to);
  return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace velk::platform
