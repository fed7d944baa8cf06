// An in-memory Disk for tests: directories and files by native path, the
// same DOS path lookup as RealDisk, and writes that can be made to fail.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace velk::test_support {

class MemoryDisk : public platform::Disk {
 public:
  /// Starts with the directories "/" and `cwd`.
  explicit MemoryDisk(std::string cwd = "/work");

  /// Test set-up and inspection on native paths.
  void AddFile(const std::string& nativePath, std::string contents);
  void AddDir(const std::string& nativePath);
  bool HasFile(const std::string& nativePath) const { return files_.count(nativePath) > 0; }
  bool HasDir(const std::string& nativePath) const { return dirs_.count(nativePath) > 0; }
  const std::string& Contents(const std::string& nativePath) const;
  const std::map<std::string, std::shared_ptr<std::string>>& Files() const { return files_; }
  /// Every write after this call fails.
  void FailWrites(bool fail) { failWrites_ = fail; }
  /// Every write into the file at `nativePath` fails (none when empty), as
  /// on a disk that fills up while it is written.
  /// A record replaced there fails too, giving `reason` as the system's.
  void FailWritesTo(std::string nativePath, std::string reason = "") {
    failWritesTo_ = std::move(nativePath);
    writeReason_ = std::move(reason);
  }
  /// Every rename after this call fails (other writes still work), giving
  /// `reason` as the system's.
  void FailRenames(bool fail, std::string reason = "") {
    failRenames_ = fail;
    renameReason_ = std::move(reason);
  }

  /// Locks are held in this disk; another MemoryDisk sharing `locks` sees them.
  std::unique_ptr<platform::Lock> LockDirectory(std::string_view dosDir, bool* held) override;
  /// A lock file is locked by its path; the file is made when missing.
  std::unique_ptr<platform::Lock> LockFile(std::string_view dosPath, bool* held) override;
  void ShareLocks(std::shared_ptr<std::set<std::string>> locks) { locks_ = std::move(locks); }
  std::shared_ptr<std::set<std::string>> SharedLocks() const { return locks_; }
  bool Exists(std::string_view dosPath) override;
  std::vector<std::string> ListFiles(std::string_view dosDir) override;
  bool CopyFile(std::string_view fromDosPath, std::string_view toDosPath) override;
  /// Fails in a directory that is not there or is read only, and on a
  /// failing write (FailWrites, or FailWritesTo the temporary name).
  platform::NewFile LinkNewFile(std::string_view toNative, std::string_view tempNative,
                                platform::File& from, std::string* error) override;
  bool DirectoryExists(std::string_view dosPath) override;
  bool HasFiles(std::string_view dosDir) override;
  bool DeleteFiles(std::string_view dosDir) override;
  bool DeleteFile(std::string_view dosPath) override;
  bool MakeDir(std::string_view dosPath) override;
  bool CanWriteIn(std::string_view dosDir) override;
  std::string LastError() const override { return lastError_; }
  /// A directory whose files cannot be made or changed.
  void MakeReadOnly(const std::string& nativeDir) { readOnly_.insert(nativeDir); }
  bool RemoveDir(std::string_view dosPath) override;
  bool ChangeDir(std::string_view dosPath) override;
  std::string CurrentDir() const override { return cwd_; }
  std::string NativePath(std::string_view dosPath) override;
  std::optional<platform::FileIdentity> Identity(std::string_view dosPath) override;
  bool ReplaceFile(std::string_view dosPath, std::string_view contents,
                   platform::ReplaceSync sync = platform::ReplaceSync::kDurable) override;
  /// A crash: every ReplaceFile since the last durable one of its path, if
  /// any, is undone (the file as that one left it, or gone).
  void LoseUndurableReplaces();
  bool Rename(std::string_view fromDosPath, std::string_view toDosPath) override;

 protected:
  /// MemoryDisk has no links, so both rules of `links` find the same files.
  std::unique_ptr<platform::File> OpenFile(std::string_view dosPath, platform::OpenMode mode,
                                           platform::Links links) override;
  bool RegularFileExists(std::string_view dosPath, platform::Links links) override;

 private:
  std::set<std::string> readOnly_;
  std::string lastError_;
  std::optional<std::vector<std::string>> List(const std::string& dir) const;
  static std::string Parent(const std::string& path);
  // A file's new version; files may be written from more than one thread.
  void Touch(const std::string& path);

  std::string cwd_;
  std::set<std::string> dirs_;
  std::map<std::string, std::shared_ptr<std::string>> files_;
  // Paths replaced not durably since, each with its last durable contents.
  std::map<std::string, std::optional<std::string>> undurable_;
  // A copy of the disk gets a mutex of its own.
  struct VersionsMutex {
    VersionsMutex() = default;
    VersionsMutex(const VersionsMutex&) {}
    VersionsMutex& operator=(const VersionsMutex&) { return *this; }
    std::mutex mutex;
  };
  VersionsMutex versionsMutex_;
  std::map<std::string, uint64_t> versions_;
  uint64_t nextVersion_ = 1;
  bool failWrites_ = false;
  std::string failWritesTo_;
  std::string writeReason_;
  bool failRenames_ = false;
  std::string renameReason_;
  std::shared_ptr<std::set<std::string>> locks_ = std::make_shared<std::set<std::string>>();
  friend class MemoryFile;
};

}  // namespace velk::test_support
