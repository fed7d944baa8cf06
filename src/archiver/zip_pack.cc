// pkzip's packing: the new archive is written beside the old one and
// renamed over it, so the old archive stays whole until the new one is.
// libzip writes the container and takes the deflate data as this code makes
// it; the old archive's members are copied over without being deflated again.
#include "archiver/zip_pack.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archiver/deflate_member.h"
#include "archiver/member_names.h"
#include "platform/dos_path.h"
#include "platform/file_sync.h"
#include "platform/temp_files.h"

namespace velk::archiver {
namespace {

namespace fs = std::filesystem;

void Note(std::vector<std::string>* notes, std::string line) {
  if (notes != nullptr) notes->push_back(std::move(line));
}

struct PackFile {
  std::string name;
  fs::path path;
};

// The regular files directly inside `dir`, in byte order of their names,
// leaving out the archive. A link is left out with a note: what it points
// to is not this directory's to pack.
bool ListFilesToPack(const fs::path& dir, const fs::path& archivePath, bool archiveExists,
                     std::vector<PackFile>* files, std::vector<std::string>* notes,
                     std::string* err) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    *err = dir.string() + ": cannot list: " + ec.message();
    return false;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code statEc;
    fs::file_status status = entry.symlink_status(statEc);
    if (statEc) continue;
    if (fs::is_symlink(status)) {
      Note(notes, entry.path().filename().string() + ": a link, left out");
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    if (entry.path() == archivePath) continue;
    if (archiveExists) {
      std::error_code eqEc;
      if (fs::equivalent(entry.path(), archivePath, eqEc)) continue;
    }
    files->push_back(PackFile{entry.path().filename().string(), entry.path()});
  }
  if (ec) {
    *err = dir.string() + ": cannot list: " + ec.message();
    return false;
  }
  std::sort(files->begin(), files->end(),
            [](const PackFile& a, const PackFile& b) { return a.name < b.name; });
  return true;
}

using ZipPtr = std::unique_ptr<zip_t, void (*)(zip_t*)>;

std::string ZipText(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

// The ZIP output: written to the temporary file, which is new and empty.
// libzip asks for a source it could also read, but it never reads one that
// does not exist yet.
struct ArchiveOut {
  std::FILE* file;
  zip_error_t error;
};

zip_int64_t ArchiveOutCallback(void* state, void* data, zip_uint64_t length,
                               zip_source_cmd_t command) {
  ArchiveOut* out = static_cast<ArchiveOut*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
          ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_BEGIN_WRITE,
          ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
          ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
      // Not there yet: libzip then starts a new archive.
      zip_error_set(&out->error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_WRITE:
      if (std::fwrite(data, 1, length, out->file) != length) {
        zip_error_set(&out->error, ZIP_ER_WRITE, errno);
        return -1;
      }
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &out->error);
      if (args == nullptr) return -1;
      if (fseeko(out->file, static_cast<off_t>(args->offset), args->whence) != 0) {
        zip_error_set(&out->error, ZIP_ER_SEEK, errno);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      off_t at = ftello(out->file);
      if (at < 0) zip_error_set(&out->error, ZIP_ER_TELL, errno);
      return at;
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      if (std::fflush(out->file) != 0) {
        zip_error_set(&out->error, ZIP_ER_WRITE, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out->error, data, length);
    default:
      zip_error_set(&out->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A file to pack, handed to libzip as data already deflated: by
// MemberDeflater, in pieces on the pool's threads when it is large.
struct MemberIn {
  PackFile file;
  uint64_t size = 0;
  std::optional<time_t> mtime;
  DeflatePool* pool = nullptr;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in{nullptr, std::fclose};
  std::unique_ptr<MemberDeflater> deflater;
  bool whole = false;  // read to its end; the CRC is known
  uint32_t crc = 0;
  std::string failure;  // what went wrong, for the user
  zip_error_t error;
};

zip_int64_t MemberInCallback(void* state, void* data, zip_uint64_t length,
                             zip_source_cmd_t command) {
  MemberIn* m = static_cast<MemberIn*>(state);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_OPEN:
      m->in.reset(std::fopen(m->file.path.c_str(), "rb"));
      if (!m->in) {
        m->failure = m->file.name + ": cannot read: " + ErrnoText(errno);
        zip_error_set(&m->error, ZIP_ER_OPEN, errno);
        return -1;
      }
      m->deflater = std::make_unique<MemberDeflater>(m->in.get(), m->size, m->pool);
      return 0;
    case ZIP_SOURCE_READ: {
      int64_t n = m->deflater->Read(static_cast<unsigned char*>(data), length);
      if (n < 0) {
        m->failure = m->file.name + ": " + m->deflater->Error();
        zip_error_set(&m->error, ZIP_ER_READ, 0);
        return -1;
      }
      if (n == 0) {
        m->whole = true;
        m->crc = m->deflater->Crc();
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      m->deflater.reset();
      m->in.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
      st->size = m->size;
      st->comp_method = ZIP_CM_DEFLATE;
      st->encryption_method = ZIP_EM_NONE;
      if (m->mtime) {
        st->valid |= ZIP_STAT_MTIME;
        st->mtime = *m->mtime;
      }
      if (m->whole) {
        st->valid |= ZIP_STAT_CRC;
        st->crc = m->crc;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&m->error, data, length);
    case ZIP_SOURCE_FREE:
      return 0;  // owned by the packing
    default:
      zip_error_set(&m->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixRegular = 0100000;
constexpr zip_uint32_t kDosDirectory = 0x10;

// A member worth keeping: a regular file under a plain name. A link, a
// directory, or a name with a path would go on into every later packet and
// to whoever unpacks it.
bool IsPlainFile(zip_t* old, zip_uint64_t index, const std::string& member) {
  if (member.empty() || MemberBaseName(member) != member) return false;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(old, index, 0, &system, &attributes) != 0) return false;
  if (system == ZIP_OPSYS_UNIX) {
    zip_uint32_t type = (attributes >> 16) & kUnixTypeMask;
    if (type != 0 && type != kUnixRegular) return false;
  } else if (system == ZIP_OPSYS_DOS && (attributes & kDosDirectory) != 0) {
    return false;
  }
  return true;
}

// Reads a member through, so that libzip checks its CRC: a damaged member
// is not carried on into the new archive.
bool CheckMember(zip_t* old, zip_uint64_t index, std::vector<char>* buffer) {
  zip_file_t* f = zip_fopen_index(old, index, 0);
  if (f == nullptr) return false;
  zip_int64_t n;
  while ((n = zip_fread(f, buffer->data(), buffer->size())) > 0) {
  }
  bool ok = n == 0;
  return zip_fclose(f) == 0 && ok;
}

// Copies the members of the old archive that no packed file replaces (by
// name, case-blind), their deflate data as it is, without inflating and
// deflating them again.
bool CopyKeptMembers(zip_t* old, const std::string& name, const std::vector<PackFile>& files,
                     zip_t* writer, std::vector<std::string>* notes, std::string* err) {
  std::unordered_set<std::string> replaced;
  for (const PackFile& f : files) replaced.insert(platform::DosUpperCase(f.name));
  std::vector<char> buffer(kIoBlockSize);
  const zip_int64_t count = zip_get_num_entries(old, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(old, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) {
      Note(notes, name + ": a member whose name cannot be read, left out");
      continue;
    }
    const std::string member = raw;
    if (!IsPlainFile(old, index, member)) {
      Note(notes, name + ": " + member + ": not a plain file, left out");
      continue;
    }
    if (replaced.count(platform::DosUpperCase(member)) != 0) continue;
    zip_stat_t st;
    if (zip_stat_index(old, index, 0, &st) != 0 || !CheckMember(old, index, &buffer)) {
      *err = name + ": damaged archive: " + member + ": " + ZipText(old);
      return false;
    }
    zip_source_t* source = zip_source_zip(writer, old, index, ZIP_FL_COMPRESSED, 0, -1);
    zip_int64_t added = source == nullptr ? -1 : zip_file_add(writer, raw, source, 0);
    if (added < 0) {
      if (source != nullptr) zip_source_free(source);
      *err = name + ": " + member + ": " + ZipText(writer);
      return false;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // A stored member stays stored; libzip would deflate it.
    if (((st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method == ZIP_CM_STORE &&
         zip_set_file_compression(writer, static_cast<zip_uint64_t>(added), ZIP_CM_STORE, 0) !=
             0) ||
        zip_file_get_external_attributes(old, index, 0, &system, &attributes) != 0 ||
        zip_file_set_external_attributes(writer, static_cast<zip_uint64_t>(added), 0, system,
                                         attributes) != 0) {
      *err = name + ": " + member + ": " + ZipText(writer);
      return false;
    }
  }
  return true;
}

std::optional<time_t> ModifiedTime(const fs::path& path) {
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          fs::file_time_type::clock::to_sys(t)));
}

bool AddFile(MemberIn* m, zip_t* writer, std::string* err) {
  std::error_code ec;
  m->size = fs::file_size(m->file.path, ec);
  if (ec) {
    *err = m->file.name + ": cannot read: " + ec.message();
    return false;
  }
  fs::perms perms = fs::status(m->file.path, ec).permissions();
  const zip_uint32_t mode = ec ? 0644 : static_cast<zip_uint32_t>(perms) & 0777;
  m->mtime = ModifiedTime(m->file.path);
  zip_error_init(&m->error);
  zip_source_t* source = zip_source_function(writer, MemberInCallback, m);
  zip_int64_t added =
      source == nullptr ? -1 : zip_file_add(writer, m->file.name.c_str(), source, 0);
  if (added < 0) {
    if (source != nullptr) zip_source_free(source);
    *err = m->file.name + ": " + ZipText(writer);
    return false;
  }
  if (zip_file_set_external_attributes(writer, static_cast<zip_uint64_t>(added), 0, ZIP_OPSYS_UNIX,
                                       (kUnixRegular | mode) << 16) != 0) {
    *err = m->file.name + ": " + ZipText(writer);
    return false;
  }
  return true;
}

// Writes the new archive to `out`: the kept members of the old one, then
// the files.
bool WriteArchive(const fs::path& target, const std::string& name, bool exists,
                  const std::vector<PackFile>& files, std::FILE* out,
                  std::vector<std::string>* notes, std::string* err) {
  // Declared in the order they are needed, so that each goes only after
  // everything that uses it: the writer's sources read the old archive and
  // the members, and the members' pieces are deflated by the pool.
  ZipPtr old(nullptr, zip_discard);
  if (exists) {
    int code = 0;
    zip_t* za = zip_open(target.c_str(), ZIP_RDONLY, &code);
    if (za == nullptr) {
      zip_error_t e;
      zip_error_init_with_code(&e, code);
      *err = name + ": cannot read the existing archive: " + zip_error_strerror(&e);
      zip_error_fini(&e);
      return false;
    }
    old.reset(za);
  }
  bool large = false;
  for (const PackFile& f : files) {
    std::error_code ec;
    if (fs::file_size(f.path, ec) >= kPiecesFrom && !ec) large = true;
  }
  std::unique_ptr<DeflatePool> pool;
  if (int threads = PackingThreads(); large && threads > 1) {
    pool = std::make_unique<DeflatePool>(threads);
  }
  std::vector<std::unique_ptr<MemberIn>> members;
  ArchiveOut sink{out, {}};
  zip_error_init(&sink.error);
  zip_error_t openError;
  zip_error_init(&openError);
  zip_source_t* destination = zip_source_function_create(ArchiveOutCallback, &sink, &openError);
  zip_t* za = destination == nullptr
                  ? nullptr
                  : zip_open_from_source(destination, ZIP_CREATE | ZIP_TRUNCATE, &openError);
  if (za == nullptr) {
    if (destination != nullptr) zip_source_free(destination);
    *err = name + ": " + zip_error_strerror(&openError);
    zip_error_fini(&openError);
    return false;
  }
  zip_error_fini(&openError);
  ZipPtr writer(za, zip_discard);
  if (old && !CopyKeptMembers(old.get(), name, files, writer.get(), notes, err)) return false;
  for (const PackFile& f : files) {
    members.push_back(std::make_unique<MemberIn>());
    members.back()->file = f;
    members.back()->pool = pool.get();
    if (!AddFile(members.back().get(), writer.get(), err)) return false;
  }
  if (zip_close(writer.get()) != 0) {
    *err = name + ": " + ZipText(writer.get());
    for (const std::unique_ptr<MemberIn>& m : members) {
      if (!m->failure.empty()) *err = m->failure;
    }
    if (zip_error_code_zip(&sink.error) != ZIP_ER_OK) {
      *err = name + ": cannot write: " + zip_error_strerror(&sink.error);
    }
    return false;
  }
  writer.release();  // zip_close has freed it
  return true;
}

}  // namespace

bool PackDirectory(const std::string& nativeDir, const std::string& archivePath, bool move,
                   std::string* err, std::vector<std::string>* notes) {
  std::error_code ec;
  const fs::path dir = fs::absolute(nativeDir, ec);
  const fs::path target = fs::absolute(archivePath, ec).lexically_normal();
  const std::string name = archivePath;
  fs::file_status status = fs::status(target, ec);
  bool exists = fs::exists(status);
  if (exists && !fs::is_regular_file(status)) {
    *err = name + ": not a regular file";
    return false;
  }

  std::vector<PackFile> files;
  if (!ListFilesToPack(dir, target, exists, &files, notes, err)) return false;
  if (files.empty()) {
    *err = name + ": no files to pack";
    return false;
  }

  platform::TempFiles temp;
  std::string reason;
  size_t index = 0;
  std::FILE* file = nullptr;
  if (!temp.Open(target.parent_path().string(), "." + target.filename().string() + ".pkzip-",
                 &reason) ||
      (file = temp.Create(&index, &reason)) == nullptr) {
    *err = name + ": cannot create a temporary file: " + reason;
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(file, std::fclose);
  if (!WriteArchive(target, name, exists, files, out.get(), notes, err)) return false;
  errno = 0;
  bool failed = std::ferror(out.get()) != 0;
  if (std::fclose(out.release()) != 0 || failed) {
    *err = name + ": cannot write: " + (errno != 0 ? ErrnoText(errno) : std::string("write error"));
    return false;
  }
  const std::string tempPath = temp.Path(index);
  if (!platform::SyncToDisk(tempPath)) {
    *err = name + ": cannot write: " + ErrnoText(errno);
    return false;
  }
  fs::rename(tempPath, target, ec);
  if (ec) {
    *err = name + ": cannot replace: " + ec.message();
    return false;
  }
  temp.RemoveAll();
  // Until the rename itself is durable, the packed files are the only copy.
  if (!platform::SyncToDisk(target.parent_path().string())) {
    *err = name + ": cannot sync its directory: " + ErrnoText(errno);
    return false;
  }
  if (move) {
    for (const PackFile& f : files) {
      // A file someone else removed meanwhile is gone as wanted.
      fs::remove(f.path, ec);
      if (ec) {
        *err = f.name + ": cannot delete: " + ec.message();
        return false;
      }
    }
  }
  return true;
}

}  // namespace velk::archiver
