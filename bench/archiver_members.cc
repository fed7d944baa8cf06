// How the archivers' time grows with the number of members: for each count
// N, extracting an archive of N small members (the member bound raised to
// N) and packing N files over an archive of the same N names. Run by hand:
//   archiver_members DIR N...
#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "archiver/extract.h"
#include "archiver/zip_pack.h"

namespace fs = std::filesystem;

namespace {

bool MakeZip(const std::string& path, long members) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  for (long i = 0; ok && i < members; ++i) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, ("MEMBER" + std::to_string(i) + ".DAT").c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 1);
    ok = archive_write_header(a, e) == ARCHIVE_OK && archive_write_data(a, "x", 1) == 1;
    archive_entry_free(e);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: archiver_members DIR N...\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::printf("%10s %12s %14s %12s %14s\n", "members", "extract s", "us per member", "pack s",
              "us per member");
  for (int arg = 2; arg < argc; ++arg) {
    long n = std::atol(argv[arg]);
    fs::remove_all(root);
    fs::create_directories(root / "work");
    std::string packet = (root / "packet.zip").string();
    if (!MakeZip(packet, n)) {
      std::fprintf(stderr, "cannot write %s\n", packet.c_str());
      return 1;
    }
    velk::archiver::ExtractLimits limits;
    limits.members = static_cast<uint64_t>(n);
    std::string err;
    auto start = std::chrono::steady_clock::now();
    if (!velk::archiver::ExtractArchive(packet, (root / "work").string(), &err, limits)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    double extract = Seconds(start);
    // The extracted files packed over the packet: every old member is
    // looked up among the new files.
    start = std::chrono::steady_clock::now();
    if (!velk::archiver::PackDirectory((root / "work").string(), packet, false, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    double pack = Seconds(start);
    std::printf("%10ld %12.3f %14.1f %12.3f %14.1f\n", n, extract, extract * 1e6 / n, pack,
                pack * 1e6 / n);
  }
  fs::remove_all(root);
  return 0;
}
