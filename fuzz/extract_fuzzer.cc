// Fuzzes pkunzip's extraction, the first code that reads a host's packet:
// the input is the archive, unpacked into a directory that already holds a
// MESSAGES.DAT. Refused, the directory is as it was and the error names
// the packet; taken, it holds regular files only, none of them a
// temporary, within the bounds. Either way nothing is written beside the
// directory and the packet is not changed.
//
// The bounds are small (1 MiB a member, 2 MiB in all, 64 members) so that
// an input that inflates stays quick. The seeds are made by
// make_extract_corpus.py.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "archiver/extract.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr velk::archiver::ExtractLimits kLimits{1 << 20, 2 << 20, 64};
constexpr char kOldMessages[] = "the messages before the run";

// The name of one of the extraction's temporary files: ".pkunzip-", eight
// hexadecimal digits, "-", a count and ".tmp". A member may well be called
// ".pkunzip-X" (the fuzzer learns the prefix from this very test).
bool IsTemporaryName(const std::string& name) {
  constexpr std::string_view kPrefix = ".pkunzip-";
  if (name.rfind(kPrefix, 0) != 0 || name.size() < kPrefix.size() + 14) return false;
  std::string_view rest = std::string_view(name).substr(kPrefix.size());
  for (char c : rest.substr(0, 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  if (rest[8] != '-' || !rest.ends_with(".tmp")) return false;
  std::string_view count = rest.substr(9, rest.size() - 13);
  return !count.empty() &&
         std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    names.insert(e.path().filename().string());
  }
  Check(!ec, "listing a directory of the scratch directory");
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScratch scratch("extract-fuzz");
  const fs::path packet = scratch.Root() / "HOST.QWK";
  const fs::path work = scratch.Root() / "VELKQWK";
  std::error_code ec;
  fs::remove_all(work, ec);
  Check(!ec && fs::create_directory(work, ec), "a fresh work directory");
  WriteFile(work / "MESSAGES.DAT", kOldMessages);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  WriteFile(packet, bytes);

  std::string err;
  const bool taken = velk::archiver::ExtractArchive(packet.string(), work.string(), &err, kLimits);

  Check(Names(scratch.Root()) == std::set<std::string>{"HOST.QWK", "VELKQWK"},
        "something written beside the work directory");
  Check(ReadFile(packet) == bytes, "the packet changed");
  if (!taken) {
    Check(err.rfind(packet.string() + ": ", 0) == 0, "an error not naming the packet");
    Check(Names(work) == std::set<std::string>{"MESSAGES.DAT"}, "a refused archive left files");
    Check(ReadFile(work / "MESSAGES.DAT") == kOldMessages, "a refused archive changed a file");
    return 0;
  }
  uint64_t total = 0;
  size_t files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(work, ec)) {
    const std::string name = e.path().filename().string();
    Check(fs::is_regular_file(e.symlink_status(ec)), "a member that is no regular file");
    Check(!IsTemporaryName(name), "a temporary file left");
    const uint64_t length = fs::file_size(e.path(), ec);
    Check(!ec, "the size of a member");
    Check(length <= kLimits.memberBytes, "a member past its bound");
    total += length;
    ++files;
  }
  // The old MESSAGES.DAT stays unless a member replaced it.
  Check(files <= kLimits.members + 1, "more files than members allowed");
  Check(total <= kLimits.totalBytes + sizeof kOldMessages, "more bytes than allowed in all");
  return 0;
}
