// The file services the programs use, on DOS path texts. RealDisk works on
// the Linux tree; tests use MemoryDisk. Both resolve paths with
// ResolveDosPath, so the fake follows the same lookup as the real thing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::platform {

/// Bytes to write, held by the caller.
struct ByteRange {
  const void* data;
  size_t size;
};

/// An open file. Offsets count bytes from 0.
class File {
 public:
  virtual ~File() = default;
  /// Current length in bytes, including data still buffered for writing.
  virtual int64_t Size() = 0;
  /// Reads up to n bytes at offset; returns the count read (short at the end
  /// of the file), or -1 on error.
  [[nodiscard]] virtual int64_t ReadAt(int64_t offset, void* buffer, size_t n) = 0;
  /// Writes n bytes at offset, extending the file when needed.
  [[nodiscard]] virtual bool WriteAt(int64_t offset, const void* data, size_t n) = 0;
  /// Writes the ranges one behind the other from offset, as WriteAt would
  /// each of them; the ranges need to stay valid only during the call. A
  /// file may write them straight from the caller's memory.
  [[nodiscard]] virtual bool WriteRangesAt(int64_t offset, std::span<const ByteRange> ranges) {
    for (const ByteRange& r : ranges) {
      if (!WriteAt(offset, r.data, r.size)) return false;
      offset += static_cast<int64_t>(r.size);
    }
    return true;
  }
  /// Writes buffered data out and closes; false when any write failed.
  [[nodiscard]] virtual bool Close() = 0;
};

/// How long ReplaceFile waits for the disk. With kContentsOnly a crash
/// (not a kill: the rename is done) may leave the file as it was before,
/// never a half or empty file: the new bytes are on the disk before the
/// rename. For a caller whose earlier, durable version already leads to
/// the same state.
enum class ReplaceSync {
  kDurable,       ///< the file and its rename, the directory synced
  kContentsOnly,  ///< the file, its rename left to the system's own time
};

enum class OpenMode {
  kRead,       ///< existing file, reading only
  kReadWrite,  ///< reading and writing; created empty when missing
  kAppend,     ///< created when missing; every write goes to the end
  kCreate,     ///< created, or truncated when it exists
  kCreateNew,  ///< created anew: whatever file or link had the name is removed
               ///< first (never followed), so nothing outside is ever written
};

/// Identity of a file on disk, to tell whether a run replaced or changed it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// An exclusive lock, held until it is destroyed.
class Lock {
 public:
  virtual ~Lock() = default;
  /// Lets the programs started from now on inherit the lock: it is then
  /// held until it is destroyed and every one of them (and whatever they
  /// started) has ended, so a program left running by a killed caller
  /// keeps the next caller out.
  virtual void ShareWithChildren() {}
};

/// What LinkNewFile did.
enum class NewFile {
  kLinked,     ///< the file is whole under its name
  kNameTaken,  ///< something is at the name already: nothing was changed there
  kFailed,     ///< nothing is at the name
};

/// Whether a file's name may be a symbolic link to it.
enum class Links {
  kFollow,  ///< a link to a regular file counts as that file
  kRefuse,  ///< a regular file only; a link, and what it points to, count as no file
};

class Disk {
 public:
  virtual ~Disk() = default;
  /// Opens a file; nullptr when it cannot be opened (or is not a regular
  /// file). The files of the programs' own work directories are opened with
  /// Links::kRefuse, so a link planted there is never followed.
  [[nodiscard]] std::unique_ptr<File> Open(std::string_view dosPath, OpenMode mode,
                                           Links links = Links::kFollow) {
    return OpenFile(dosPath, mode, links);
  }
  /// True only for a regular file (or a link to one, as `links` says); a
  /// directory never matches.
  [[nodiscard]] bool FileExists(std::string_view dosPath, Links links = Links::kFollow) {
    return RegularFileExists(dosPath, links);
  }
  /// Takes the exclusive lock of a directory (flock) without waiting. Null
  /// when it cannot be taken; `*held` then tells whether another process
  /// holds it (else the directory cannot be locked at all).
  [[nodiscard]] virtual std::unique_ptr<Lock> LockDirectory(std::string_view dosDir,
                                                            bool* held) = 0;
  /// True when anything is there under the name (a file, directory, link,
  /// FIFO or device); a link is not followed.
  [[nodiscard]] virtual bool Exists(std::string_view dosPath) = 0;
  /// The names of the regular files directly inside the directory (links
  /// not followed, so a link is none); empty when it cannot be listed.
  virtual std::vector<std::string> ListFiles(std::string_view dosDir) = 0;
  /// Copies a regular file to a new file `toNative`, created exclusively
  /// (never over an existing file or through a link), and makes the copy
  /// durable; false, with nothing left under the new name, on failure.
  /// `toNative` is a native path (from the current directory when
  /// relative) taken as spelled, a name of the program's own: no directory
  /// is searched case-blind for a name that is not there yet.
  [[nodiscard]] virtual bool CopyFile(std::string_view fromDosPath, std::string_view toNative) = 0;
  /// Writes all of `from` to a new file `tempNative` (what a killed caller
  /// left there removed first), makes it durable and links it to
  /// `toNative` only then, so the name never shows a part; never over
  /// anything at that name, there before or coming meanwhile. The
  /// temporary name is gone afterwards whatever happened. Both are native
  /// paths taken as spelled, as CopyFile's target is. On kFailed `*error`
  /// says why ("cannot create T: reason", "cannot write T").
  [[nodiscard]] virtual NewFile LinkNewFile(std::string_view toNative, std::string_view tempNative,
                                            File& from, std::string* error) = 0;
  /// Takes the exclusive lock (flock) of a lock file without waiting,
  /// creating it when missing; a link at its name is never followed. Null
  /// when it cannot be taken, `*held` as for LockDirectory.
  [[nodiscard]] virtual std::unique_ptr<Lock> LockFile(std::string_view dosPath, bool* held) {
    (void)dosPath;
    *held = false;
    return nullptr;
  }
  /// True for a directory (or a link to one).
  [[nodiscard]] virtual bool DirectoryExists(std::string_view dosPath) = 0;
  /// True when the directory holds at least one regular file ("DIR\*.*" finds one).
  [[nodiscard]] virtual bool HasFiles(std::string_view dosDir) = 0;
  /// Deletes the regular files directly inside the directory: no recursion,
  /// links removed as links, never followed. True when all went.
  [[nodiscard]] virtual bool DeleteFiles(std::string_view dosDir) = 0;
  /// Deletes one regular file.
  [[nodiscard]] virtual bool DeleteFile(std::string_view dosPath) = 0;
  /// Removes what is at `native`, a native path of the program's own
  /// naming taken as spelled, as CopyFile's target is (a link is removed,
  /// never followed; a directory stays); true when nothing is there now.
  /// A name that is not there costs no case-blind search.
  [[nodiscard]] virtual bool RemoveNativeFile(std::string_view native) {
    return !Exists(native) || DeleteFile(native);
  }
  [[nodiscard]] virtual bool MakeDir(std::string_view dosPath) = 0;
  [[nodiscard]] virtual bool RemoveDir(std::string_view dosPath) = 0;
  /// Changes the directory that later operations and started programs see.
  [[nodiscard]] virtual bool ChangeDir(std::string_view dosPath) = 0;
  /// The current directory as a native absolute path.
  virtual std::string CurrentDir() const = 0;
  /// The native path a DOS path text resolves to from the current directory.
  virtual std::string NativePath(std::string_view dosPath) = 0;
  /// Identity of a regular file, or nullopt when there is none.
  [[nodiscard]] virtual std::optional<FileIdentity> Identity(std::string_view dosPath) = 0;
  /// Writes a whole file beside its final name and renames it into place, so
  /// a failure never leaves a half file under that name; true once the file
  /// and, by `sync`, the rename are on the disk.
  [[nodiscard]] virtual bool ReplaceFile(std::string_view dosPath, std::string_view contents,
                                         ReplaceSync sync = ReplaceSync::kDurable) = 0;
  /// Removes what a ReplaceFile of this path killed midway (SIGKILL, a
  /// crash) left beside it. Only for a caller that knows no other process
  /// is replacing that file now; nothing to do where a replace is atomic.
  virtual void RemoveReplaceLeftovers(std::string_view /*dosPath*/) {}
  /// Renames a file; false when it fails.
  [[nodiscard]] virtual bool Rename(std::string_view fromDosPath, std::string_view toDosPath) = 0;
  /// True when files can be made in the directory (it exists and this
  /// process may write there).
  [[nodiscard]] virtual bool CanWriteIn(std::string_view dosDir) { return DirectoryExists(dosDir); }
  /// The system's reason ("Permission denied") for the failure of the call
  /// just made on this disk; empty when there is none to tell. Asked before
  /// any other call, which may change it.
  virtual std::string LastError() const { return std::string(); }

 protected:
  /// What Open and FileExists do; each disk implements these two.
  virtual std::unique_ptr<File> OpenFile(std::string_view dosPath, OpenMode mode, Links links) = 0;
  virtual bool RegularFileExists(std::string_view dosPath, Links links) = 0;
};

}  // namespace velk::platform
