// Test helpers for the archivers: fresh directories, small files, archives
// built member by member with libarchive (names no ordinary tool would
// write), and reading an archive's members back.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace velk::archiver::archive_test {

using velk::testing::ReadFileText;
using velk::testing::WriteFileText;

/// Bytes that do not compress, so that damage lands in the member data.
inline std::string NoiseBytes(size_t n) {
  std::string out(n, '\0');
  uint32_t x = 12345;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

/// The entry names directly inside a directory, sorted.
inline std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// One member of a test archive.
struct Member {
  Member(std::string name, std::string contents, unsigned type = AE_IFREG, std::string link = "",
         std::string hardlink = "")
      : name(std::move(name)),
        contents(std::move(contents)),
        type(type),
        link(std::move(link)),
        hardlink(std::move(hardlink)) {}
  std::string name;
  std::string contents;
  unsigned type;         ///< AE_IFREG, AE_IFLNK, AE_IFDIR, AE_IFCHR, AE_IFIFO
  std::string link;      ///< symlink target
  std::string hardlink;  ///< for a hard link: the member it links to
};

/// Writes an archive in the libarchive format `format` (ARCHIVE_FORMAT_ZIP,
/// ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_CPIO_POSIX), optionally gzip'd.
inline bool MakeArchive(const std::string& path, const std::vector<Member>& members,
                        int format = ARCHIVE_FORMAT_ZIP, bool gzip = false) {
  archive* a = archive_write_new();
  archive_write_set_format(a, format);
  if (gzip) archive_write_add_filter_gzip(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (const Member& m : members) {
    if (!ok) break;
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_mtime(e, 1700000000, 0);
    if (!m.link.empty()) archive_entry_copy_symlink(e, m.link.c_str());
    if (!m.hardlink.empty()) archive_entry_copy_hardlink(e, m.hardlink.c_str());
    bool data = m.type == AE_IFREG && m.hardlink.empty();
    archive_entry_set_size(e, data ? static_cast<la_int64_t>(m.contents.size()) : 0);
    ok = archive_write_header(a, e) == ARCHIVE_OK;
    if (ok && data && !m.contents.empty()) {
      ok = archive_write_data(a, m.contents.data(), m.contents.size()) ==
           static_cast<la_ssize_t>(m.contents.size());
    }
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

/// The members of a ZIP archive in their order, name and contents; a
/// "!error" entry is added when reading fails.
inline std::vector<std::pair<std::string, std::string>> ReadMembers(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) {
    out.emplace_back("!error", archive_error_string(a) ? archive_error_string(a) : "");
    archive_read_free(a);
    return out;
  }
  archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    std::string data;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0)
      data.append(buf, static_cast<size_t>(n));
    if (n < 0) {
      out.emplace_back("!error", archive_error_string(a) ? archive_error_string(a) : "");
      break;
    }
    out.emplace_back(archive_entry_pathname(e), data);
  }
  if (rc != ARCHIVE_EOF && rc != ARCHIVE_OK) out.emplace_back("!error", "header");
  archive_read_free(a);
  return out;
}

/// Fresh directories for each test: `work_` to pack or extract in, and
/// `outside_` beside it, which nothing may touch.
class ArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = root_.path() + "/work";
    outside_ = root_.path() + "/outside";
    std::filesystem::create_directory(work_);
    std::filesystem::create_directory(outside_);
  }
  std::string Work(const std::string& name) const { return work_ + "/" + name; }

  velk::testing::TempDir root_;
  std::string work_;
  std::string outside_;
};

}  // namespace velk::archiver::archive_test
