// Disk on the Linux file system. The current directory is tracked here, not
// by the process, so started programs are given it explicitly.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/disk.h"
#include "platform/dos_path.h"

namespace velk::platform {

/// DirLookup on the Linux tree: an exact name costs one lstat. A case-blind
/// search in a large directory looks up the name's letter-case spellings
/// one by one; in a small one it lists the directory. The listings are
/// kept, each with the directory's inode and modification time, and used
/// again while the directory still shows them. A change within the file system's clock tick would
/// not show in that time, so a listing of a directory that had just changed holds only until this
/// process changes it (Forget) or another program has run (ForgetRecent).
class NativeDirLookup : public DirLookup {
 public:
  bool HasEntry(const std::string& dir, const std::string& name) override;
  std::optional<std::string> FindCaseBlind(const std::string& dir,
                                           const std::string& name) override;
  /// The regular files (not links) directly inside `dir`, from the same
  /// listings; nullopt when it cannot be read.
  std::optional<std::vector<std::string>> RegularFiles(const std::string& dir);
  /// Drops the kept listing of `dir`, after this process changed an entry in it.
  void Forget(const std::string& dir) {
    listings_.erase(dir);
    probes_.erase(dir);
  }
  /// Drops the listings that the directory's time could not tell stale,
  /// after another program ran and may have changed them.
  void ForgetRecent();
  /// Listings read from the disk so far, kept or not.
  int64_t ListingsRead() const { return listingsRead_; }

 private:
  struct Listing {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNanoseconds = 0;
    bool recent = false;  // changed just before it was read
    std::vector<std::string> names;
    std::vector<bool> regular;  // for each name: a regular file
  };
  // The listing of `dir`: the kept one while the directory still shows it,
  // or a new one. Null when `dir` cannot be read.
  const Listing* Fetch(const std::string& dir);
  // The kept listing of `dir` while `st`, the directory now, still shows it.
  const Listing* CurrentListing(const std::string& dir, const struct stat& st) const;
  // A new listing of `dir`, whose state before was `st`.
  const Listing* Read(const std::string& dir, const struct stat& st);

  // The answers of the spelling searches in a directory, kept as its
  // listing is: key the name upper-cased, value the entry found.
  struct Probes {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modifiedNanoseconds = 0;
    bool recent = false;
    std::unordered_map<std::string, std::optional<std::string>> answers;
  };
  // The kept answers of `dir` while `st` still shows them, made anew when not.
  Probes& ProbesOf(const std::string& dir, const struct stat& st);

  std::unordered_map<std::string, Listing> listings_;
  std::unordered_map<std::string, Probes> probes_;
  int64_t listingsRead_ = 0;
};

class RealDisk : public Disk {
 public:
  /// Starts in the process's current directory.
  RealDisk();
  explicit RealDisk(std::string cwd);

  std::unique_ptr<Lock> LockDirectory(std::string_view dosDir, bool* held) override;
  bool Exists(std::string_view dosPath) override;
  std::vector<std::string> ListFiles(std::string_view dosDir) override;
  bool CopyFile(std::string_view fromDosPath, std::string_view toNative) override;
  NewFile LinkNewFile(std::string_view toNative, std::string_view tempNative, File& from,
                      std::string* error) override;
  std::unique_ptr<Lock> LockFile(std::string_view dosPath, bool* held) override;
  bool DirectoryExists(std::string_view dosPath) override;
  bool HasFiles(std::string_view dosDir) override;
  bool DeleteFiles(std::string_view dosDir) override;
  bool DeleteFile(std::string_view dosPath) override;
  bool RemoveNativeFile(std::string_view native) override;
  bool CanWriteIn(std::string_view dosDir) override;
  std::string LastError() const override;
  bool MakeDir(std::string_view dosPath) override;
  bool RemoveDir(std::string_view dosPath) override;
  bool ChangeDir(std::string_view dosPath) override;
  std::string CurrentDir() const override { return cwd_; }
  /// The lookup (and its kept listings) that this disk resolves paths with.
  NativeDirLookup& Lookup() { return lookup_; }
  std::string NativePath(std::string_view dosPath) override;
  std::optional<FileIdentity> Identity(std::string_view dosPath) override;
  bool ReplaceFile(std::string_view dosPath, std::string_view contents,
                   ReplaceSync sync = ReplaceSync::kDurable) override;
  void RemoveReplaceLeftovers(std::string_view dosPath) override;
  bool Rename(std::string_view fromDosPath, std::string_view toDosPath) override;

 protected:
  std::unique_ptr<File> OpenFile(std::string_view dosPath, OpenMode mode, Links links) override;
  bool RegularFileExists(std::string_view dosPath, Links links) override;

 private:
  // This process changed an entry of the directory holding `native`.
  void Changed(const std::string& native);
  // A native path taken as spelled, from the current directory when relative.
  std::string AbsoluteAsSpelled(std::string_view native) const;

  std::string cwd_;
  NativeDirLookup lookup_;
};

/// Lists a native directory for ResolveDosPath.
std::optional<std::vector<std::string>> ListNativeDir(const std::string& dir);

}  // namespace velk::platform
