// MemoryDisk: an in-memory file tree behind the Disk interface.
#include "support/memory_disk.h"

#include <cstring>

#include "platform/dos_path.h"

namespace velk::test_support {

// An open handle on one file. It shares the byte string with the disk's map, so Contents and other
// handles on the same string see a write at once, and the bytes outlive a delete of the name while
// the handle is open.
class MemoryFile : public platform::File {
 public:
  MemoryFile(MemoryDisk& disk, std::string path, std::shared_ptr<std::string> data, bool append,
             bool writable)
      : disk_(disk),
        path_(std::move(path)),
        data_(std::move(data)),
        append_(append),
        writable_(writable) {}

  int64_t Size() override { return static_cast<int64_t>(data_->size()); }
  int64_t ReadAt(int64_t offset, void* buffer, size_t n) override {
    // A negative offset is an error (-1), while one at or past the end reads 0 bytes.
    // LinkNewFile's copy loop ends on that 0.
    if (offset < 0) return -1;
    if (static_cast<size_t>(offset) >= data_->size()) return 0;
    // A read across the end is cut short: with 10 bytes, 4 asked for at offset 8 give 2.
    size_t take = std::min(n, data_->size() - static_cast<size_t>(offset));
    std::memcpy(buffer, data_->data() + offset, take);
    return static_cast<int64_t>(take);
  }
  bool WriteAt(int64_t offset, const void* data, size_t n) override {
    // A failure sticks: ok_ is never set back to true, so Close still reports it after later
    // writes have succeeded.
    if (!writable_ || disk_.failWrites_ || offset < 0) return ok_ = false;
    if (!disk_.failWritesTo_.empty() && path_ == disk_.failWritesTo_) return ok_ = false;
    // An appending handle ignores the caller's offset and writes at the current end, even if
    // another handle has moved it.
    if (append_) offset = static_cast<int64_t>(data_->size());
    // A write past the end fills the gap with zero bytes: 2 bytes at offset 5 of a 3-byte file
    // make it 7 long, with bytes 3 and 4 zero.
    if (data_->size() < static_cast<size_t>(offset) + n)
      data_->resize(static_cast<size_t>(offset) + n);
    std::memcpy(data_->data() + offset, data, n);
    disk_.Touch(path_);
    return true;
  }
  bool Close() override { return ok_; }

 private:
  MemoryDisk& disk_;
  std::string path_;
  std::shared_ptr<std::string> data_;
  bool append_;
  bool writable_;
  bool ok_ = true;
};

MemoryDisk::MemoryDisk(std::string cwd) : cwd_(std::move(cwd)) {
  // The root is put in by hand because AddDir stops before it.
  dirs_.insert("/");
  AddDir(cwd_);
}

void MemoryDisk::Touch(const std::string& path) {
  // Guards the version map and its counter only; files_ and the bytes of the files have no lock
  // here.
  std::lock_guard<std::mutex> lock(versionsMutex_.mutex);
  versions_[path] = nextVersion_++;
}

std::string MemoryDisk::Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  // The parent of "/a" is "/", and so is that of "/" or of a name without a slash, so walks upward
  // come to an end.
  if (slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

void MemoryDisk::AddDir(const std::string& nativePath) {
  std::string p = nativePath;
  while (p != "/" && !p.empty()) {
    dirs_.insert(p);
    p = Parent(p);
  }
}

void MemoryDisk::AddFile(const std::string& nativePath, std::string contents) {
  AddDir(Parent(nativePath));
  // Makes a new string instead of changing the old one: handles already open keep the former
  // bytes, and Identity sees another inode.
  files_[nativePath] = std::make_shared<std::string>(std::move(contents));
  Touch(nativePath);
}

const std::string& MemoryDisk::Contents(const std::string& nativePath) const {
  // Static so that the returned reference stays valid; a missing file thus looks the same as an
  // empty one.
  static const std::string kNone;
  auto it = files_.find(nativePath);
  return it == files_.end() ? kNone : *it->second;
}

std::optional<std::vector<std::string>> MemoryDisk::List(const std::string& dir) const {
  // No value means no such directory; an empty list means one with nothing in it.
  if (!dirs_.count(dir)) return std::nullopt;
  std::vector<std::string> names;
  // The root already ends in a slash; adding another would give "//", which matches no path.
  std::string prefix = dir == "/" ? "/" : dir + "/";
  auto child = [&](const std::string& p) {
    // Direct children only: for "/work", "/work/a" is listed, but "/work/a/b" has a further slash
    // and "/works" lacks the prefix.
    if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
        p.find('/', prefix.size()) == std::string::npos) {
      names.push_back(p.substr(prefix.size()));
    }
  };
  for (const std::string& d : dirs_) child(d);
  for (const auto& [p, data] : files_) child(p);
  return names;
}

std::string MemoryDisk::NativePath(std::string_view dosPath) {
  return platform::ResolveDosPath(dosPath, cwd_, [this](const std::string& d) { return List(d); });
}

std::unique_ptr<platform::File> MemoryDisk::OpenFile(std::string_view dosPath,
                                                     platform::OpenMode mode,
                                                     platform::Links /*links*/) {
  std::string p = NativePath(dosPath);
  if (dirs_.count(p)) return nullptr;
  auto it = files_.find(p);
  if (it == files_.end()) {
    if (mode == platform::OpenMode::kRead || !dirs_.count(Parent(p)) || failWrites_) return nullptr;
    AddFile(p, "");
    it = files_.find(p);
  } else if (mode == platform::OpenMode::kCreate || mode == platform::OpenMode::kCreateNew) {
    if (failWrites_) return nullptr;
    // Emptied in place, so the map and other open handles keep sharing this string.
    it->second->clear();
  }
  return std::make_unique<MemoryFile>(*this, p, it->second, mode == platform::OpenMode::kAppend,
                                      mode != platform::OpenMode::kRead);
}

bool MemoryDisk::RegularFileExists(std::string_view dosPath, platform::Links /*links*/) {
  return files_.count(NativePath(dosPath)) > 0;
}

bool MemoryDisk::Exists(std::string_view dosPath) {
  std::string p = NativePath(dosPath);
  return files_.count(p) > 0 || dirs_.count(p) > 0;
}

std::vector<std::string> MemoryDisk::ListFiles(std::string_view dosDir) {
  std::string d = NativePath(dosDir);
  std::vector<std::string> files;
  for (const std::string& n : List(d).value_or(std::vector<std::string>{})) {
    // List mixes files and directories as bare names, so the full path is rebuilt to keep only the
    // files.
    if (files_.count(d == "/" ? "/" + n : d + "/" + n)) files.push_back(n);
  }
  return files;
}

bool MemoryDisk::CopyFile(std::string_view fromDosPath, std::string_view toDosPath) {
  std::string from = NativePath(fromDosPath);
  std::string to = NativePath(toDosPath);
  auto it = files_.find(from);
  if (it == files_.end() || failWrites_ || Exists(toDosPath) || !dirs_.count(Parent(to))) {
    return false;
  }
  AddFile(to, *it->second);
  return true;
}

platform::NewFile MemoryDisk::LinkNewFile(std::string_view toNative, std::string_view tempNative,
                                          platform::File& from, std::string* error) {
  auto spelled = [this](std::string_view native) {
    // A relative name is taken from the current directory; a root one is left out so that "x"
    // becomes "/x" and not "//x".
    return native.starts_with('/') ? std::string(native)
                                   : (cwd_ == "/" ? "" : cwd_) + "/" + std::string(native);
  };
  const std::string to = spelled(toNative), temp = spelled(tempNative);
  if (files_.count(to) || dirs_.count(to)) return platform::NewFile::kNameTaken;
  // A leftover temporary file goes before anything else is tried, so it is gone even if the link
  // then fails.
  files_.erase(temp);
  const std::string dir = Parent(temp);
  if (!dirs_.count(dir) || readOnly_.count(dir)) {
    *error = "cannot create " + temp + ": " +
             (dirs_.count(dir) ? "Permission denied" : "No such file or directory");
    return platform::NewFile::kFailed;
  }
  std::string bytes;
  char piece[4096];
  // Each read starts where the collected bytes end: 5000 bytes come as 4096, 904 and then 0, which
  // stops the loop.
  for (int64_t got; (got = from.ReadAt(static_cast<int64_t>(bytes.size()), piece, sizeof piece));) {
    if (got < 0 || failWrites_ || temp == failWritesTo_) {
      *error = "cannot write " + temp;
      return platform::NewFile::kFailed;
    }
    bytes.append(piece, static_cast<size_t>(got));
  }
  // Reached only with all bytes read, so a failed copy leaves nothing under the target name.
  AddFile(to, std::move(bytes));
  return platform::NewFile::kLinked;
}

bool MemoryDisk::DirectoryExists(std::string_view dosPath) {
  return dirs_.count(NativePath(dosPath)) > 0;
}

bool MemoryDisk::HasFiles(std::string_view dosDir) {
  std::string d = NativePath(dosDir);
  std::optional<std::vector<std::string>> names = List(d);
  if (!names) return false;
  for (const std::string& n : *names) {
    if (files_.count(d == "/" ? "/" + n : d + "/" + n)) return true;
  }
  return false;
}

bool MemoryDisk::DeleteFiles(std::string_view dosDir) {
  std::string d = NativePath(dosDir);
  std::optional<std::vector<std::string>> names = List(d);
  if (!names) return false;
  // Subdirectories are in the list too, but their paths are not in files_, so erasing them does
  // nothing.
  for (const std::string& n : *names) files_.erase(d == "/" ? "/" + n : d + "/" + n);
  return true;
}

bool MemoryDisk::DeleteFile(std::string_view dosPath) {
  return files_.erase(NativePath(dosPath)) > 0;
}

bool MemoryDisk::CanWriteIn(std::string_view dosDir) {
  std::string p = NativePath(dosDir);
  lastError_ = !dirs_.count(p)      ? "No such file or directory"
               : readOnly_.count(p) ? "Permission denied"
                                    : "";
  return lastError_.empty();
}

bool MemoryDisk::MakeDir(std::string_view dosPath) {
  std::string p = NativePath(dosPath);
  lastError_ = dirs_.count(p) || files_.count(p) ? "File exists" : "";
  if (dirs_.count(p) || files_.count(p) || !dirs_.count(Parent(p)) || failWrites_) return false;
  dirs_.insert(p);
  return true;
}

bool MemoryDisk::RemoveDir(std::string_view dosPath) {
  std::string p = NativePath(dosPath);
  std::optional<std::vector<std::string>> names = List(p);
  if (!names || !names->empty() || p == "/") return false;
  dirs_.erase(p);
  return true;
}

bool MemoryDisk::ChangeDir(std::string_view dosPath) {
  std::string p = NativePath(dosPath);
  if (!dirs_.count(p)) return false;
  cwd_ = p;
  return true;
}

std::optional<platform::FileIdentity> MemoryDisk::Identity(std::string_view dosPath) {
  std::string p = NativePath(dosPath);
  auto it = files_.find(p);
  if (it == files_.end()) return std::nullopt;
  platform::FileIdentity id;
  // The string's address serves as the inode: it stays the same through writes and Rename, and
  // differs once AddFile or ReplaceFile puts in a new string.
  id.inode = reinterpret_cast<uintptr_t>(it->second.get());
  id.size = static_cast<int64_t>(it->second->size());
  std::lock_guard<std::mutex> lock(versionsMutex_.mutex);
  id.modifiedNanoseconds = static_cast<int64_t>(versions_[p]);
  return id;
}

bool MemoryDisk::ReplaceFile(std::string_view dosPath, std::string_view contents,
                             platform::ReplaceSync sync) {
  std::string p = NativePath(dosPath);
  if (!failWritesTo_.empty() && p == failWritesTo_) {
    lastError_ = writeReason_;
    return false;
  }
  if (failWrites_ || !dirs_.count(Parent(p)) || dirs_.count(p)) return false;
  if (sync == platform::ReplaceSync::kDurable) {
    // The new contents will survive a crash, so there is no older state left to go back to.
    undurable_.erase(p);
  } else if (!undurable_.count(p)) {
    auto it = files_.find(p);
    // Saved before AddFile replaces it, and only for the first undurable replace: with "A"
    // durable, then "B" and "C" not, "A" is kept. No value records that the file did not exist.
    undurable_[p] = it == files_.end() ? std::nullopt : std::optional<std::string>(*it->second);
  }
  AddFile(p, std::string(contents));
  return true;
}

void MemoryDisk::LoseUndurableReplaces() {
  for (const auto& [path, durable] : undurable_) {
    if (durable) {
      AddFile(path, *durable);
    } else {
      files_.erase(path);
    }
  }
  undurable_.clear();
}

bool MemoryDisk::Rename(std::string_view fromDosPath, std::string_view toDosPath) {
  std::string from = NativePath(fromDosPath);
  std::string to = NativePath(toDosPath);
  auto it = files_.find(from);
  if (failRenames_) lastError_ = renameReason_;
  if (it == files_.end() || failWrites_ || failRenames_) return false;
  // Moves the same string under the new name, replacing any file there; handles open on the source
  // go on writing to it.
  files_[to] = it->second;
  Touch(to);
  files_.erase(from);
  return true;
}

namespace {

// Holds a path in the shared set for as long as it lives. Owning a share of the set lets it
// outlive the disk that made it.
class MemoryLock : public platform::Lock {
 public:
  MemoryLock(std::shared_ptr<std::set<std::string>> locks, std::string dir)
      : locks_(std::move(locks)), dir_(std::move(dir)) {}
  ~MemoryLock() override { locks_->erase(dir_); }

 private:
  std::shared_ptr<std::set<std::string>> locks_;
  std::string dir_;
};

}  // namespace

std::unique_ptr<platform::Lock> MemoryDisk::LockDirectory(std::string_view dosDir, bool* held) {
  std::string dir = NativePath(dosDir);
  *held = locks_->count(dir) > 0;
  // Null with *held true means the lock is taken; null with it false means there is no such
  // directory.
  if (*held || !dirs_.count(dir)) return nullptr;
  locks_->insert(dir);
  return std::make_unique<MemoryLock>(locks_, dir);
}

std::unique_ptr<platform::Lock> MemoryDisk::LockFile(std::string_view dosPath, bool* held) {
  std::string p = NativePath(dosPath);
  *held = locks_->count(p) > 0;
  if (*held || dirs_.count(p) || !dirs_.count(Parent(p))) return nullptr;
  // An existing file keeps its contents, and the file stays after the lock is released.
  if (!files_.count(p)) AddFile(p, "");
  locks_->insert(p);
  return std::make_unique<MemoryLock>(locks_, p);
}

}  // namespace velk::test_support
