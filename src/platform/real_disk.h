// Disk on the Linux file system. The current directory is tracked here, not
// by the process, so started programs are given it explicitly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace velk::platform {

class RealDisk : public Disk {
 public:
  /// Starts in the process's current directory.
  RealDisk();
  explicit RealDisk(std::string cwd);

  std::unique_ptr<Lock> LockDirectory(std::string_view dosDir, bool* held) override;
  bool DirectoryExists(std::string_view dosPath) override;
  bool HasFiles(std::string_view dosDir) override;
  bool DeleteFiles(std::string_view dosDir) override;
  bool DeleteFile(std::string_view dosPath) override;
  bool MakeDir(std::string_view dosPath) override;
  bool RemoveDir(std::string_view dosPath) override;
  bool ChangeDir(std::string_view dosPath) override;
  std::string CurrentDir() const override { return cwd_; }
  std::string NativePath(std::string_view dosPath) override;
  std::optional<FileIdentity> Identity(std::string_view dosPath) override;
  bool ReplaceFile(std::string_view dosPath, std::string_view contents) override;
  void RemoveReplaceLeftovers(std::string_view dosPath) override;
  bool Rename(std::string_view fromDosPath, std::string_view toDosPath) override;

 protected:
  std::unique_ptr<File> OpenFile(std::string_view dosPath, OpenMode mode, Links links) override;
  bool RegularFileExists(std::string_view dosPath, Links links) override;

 private:
  std::string cwd_;
};

/// Lists a native directory for ResolveDosPath.
std::optional<std::vector<std::string>> ListNativeDir(const std::string& dir);

}  // namespace velk::platform
