// ReadArchiveMembers on libarchive, fed from a platform file.
#include "archiver/archive_list.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "archiver/archive_io.h"

namespace velk::archiver {
namespace {

constexpr size_t kPiece = 1 << 16;

struct Source {
  const Libarchive& la;
  platform::File& file;
  int64_t at = 0;
  std::vector<char> buffer = std::vector<char>(kPiece);
};

la_ssize_t Read(archive* a, void* data, const void** out) {
  auto* s = static_cast<Source*>(data);
  int64_t got = s->file.ReadAt(s->at, s->buffer.data(), s->buffer.size());
  if (got < 0) {
    s->la.archive_set_error(a, EIO, "read failed");
    return -1;
  }
  s->at += got;
  *out = s->buffer.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t Seek(archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(data);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->file.Size();
  if (base + offset < 0) return ARCHIVE_FATAL;
  s->at = base + offset;
  return s->at;
}

la_int64_t Skip(archive*, void* data, la_int64_t request) {
  auto* s = static_cast<Source*>(data);
  int64_t left = s->file.Size() - s->at;
  la_int64_t skipped = request < left ? request : (left > 0 ? left : 0);
  s->at += skipped;
  return skipped;
}

// A reader of `file` opened for ZIP through its central directory, as an
// unzip reads it, or for any format; nullptr with `err` when it does not open.
ArchivePtr Open(Source* source, bool zipOnly, std::string* err) {
  const Libarchive& la = source->la;
  ArchivePtr a = NewReader(la);
  if (zipOnly) {
    la.archive_read_support_format_zip_seekable(a.get());
  } else {
    la.archive_read_support_format_all(a.get());
    la.archive_read_support_filter_all(a.get());
  }
  source->at = 0;
  la.archive_read_set_seek_callback(a.get(), Seek);
  if (la.archive_read_open2(a.get(), source, nullptr, Read, Skip, nullptr) != ARCHIVE_OK) {
    *err = ArchiveText(la, a.get());
    return ArchivePtr(nullptr, la.archive_read_free);
  }
  return a;
}

bool StartsAsZip(platform::File& file) {
  char head[4] = {};
  return file.ReadAt(0, head, sizeof head) == 4 && std::string_view(head, 4) == "PK\x03\x04";
}

}  // namespace

bool ReadArchiveMembers(platform::File& file, std::vector<ArchiveMember>* members,
                        std::string* err) {
  members->clear();
  if (file.Size() <= 0) {
    *err = "the file is empty";
    return false;
  }
  const Libarchive* la = LoadLibarchive(err);
  if (la == nullptr) return false;
  Source source{*la, file};
  ArchivePtr a = Open(&source, true, err);
  if (!a) {
    // A ZIP whose central directory is cut opens for a streaming reader,
    // never for an unzip.
    if (StartsAsZip(file)) {
      *err = "a ZIP without its whole central directory (" + *err + ")";
      return false;
    }
    a = Open(&source, false, err);
    if (!a) return false;
  }
  std::vector<char> data(kPiece);
  archive_entry* entry = nullptr;
  for (;;) {
    int r = la->archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      *err = ArchiveText(*la, a.get());
      return false;
    }
    const char* name = la->archive_entry_pathname(entry);
    ArchiveMember member{name != nullptr ? name : "", 0};
    for (;;) {
      la_ssize_t got = la->archive_read_data(a.get(), data.data(), data.size());
      if (got == 0) break;
      if (got < 0) {
        *err = member.name + ": " + ArchiveText(*la, a.get());
        return false;
      }
      member.size += static_cast<uint64_t>(got);
    }
    members->push_back(std::move(member));
  }
  return true;
}

}  // namespace velk::archiver
