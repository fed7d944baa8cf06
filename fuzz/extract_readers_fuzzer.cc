// Fuzzes pkunzip's own ZIP reader against libarchive: the input is the
// archive, extracted once by ExtractArchive (a plain ZIP archive read by
// the own reader, every other one by libarchive) and once by
// ExtractArchiveWithLibarchive, each into a directory that holds a
// MESSAGES.DAT. Both must end alike: taken with the same files, contents
// and times, or refused with the same error.
//
// The bounds are small (1 MiB a member, 2 MiB in all, 64 members), as in
// the extract fuzzer; its seeds serve here too.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "archiver/extract.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr velk::archiver::ExtractLimits kLimits{1 << 20, 2 << 20, 64};

// How an extraction ended: its error, or each file with its contents and
// time in seconds.
struct Outcome {
  bool taken = false;
  std::string error;
  std::map<std::string, std::pair<std::string, int64_t>> files;
  bool operator==(const Outcome&) const = default;
};

Outcome Extract(bool own, const fs::path& packet, const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  Check(!ec && fs::create_directory(dir, ec), "a fresh work directory");
  WriteFile(dir / "MESSAGES.DAT", "the messages before the run");
  fs::last_write_time(dir / "MESSAGES.DAT", fs::file_time_type{}, ec);
  Outcome o;
  std::string err;
  o.taken = own ? velk::archiver::ExtractArchive(packet.string(), dir.string(), &err, kLimits)
                : velk::archiver::ExtractArchiveWithLibarchive(packet.string(), dir.string(), &err,
                                                               kLimits);
  if (!o.taken) o.error = err;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    auto t = std::chrono::file_clock::to_sys(fs::last_write_time(e.path(), ec));
    o.files[e.path().filename().string()] = {
        ReadFile(e.path()),
        std::chrono::time_point_cast<std::chrono::seconds>(t).time_since_epoch().count()};
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScratch scratch("readers-fuzz");
  const fs::path packet = scratch.Root() / "HOST.QWK";
  WriteFile(packet, std::string(reinterpret_cast<const char*>(data), size));
  const Outcome own = Extract(true, packet, scratch.Root() / "OWN");
  const Outcome general = Extract(false, packet, scratch.Root() / "GENERAL");
  // The error names the packet either way; the rest must be the same too.
  Check(own == general, "the own reader and libarchive disagree");
  return 0;
}
