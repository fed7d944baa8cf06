// Fuzzes pkzip's append, the one path that writes onto an archive it did
// not make this run: the input is the archive, and the bytes of a file
// M.DAT (as many as the input's size says) go onto its member M.DAT,
// letter case aside, with a new file N.DAT beside. Refused or failed, the
// archive is byte for byte as it was. Appended, every member libzip read
// whole, CRC checked, from the old archive reads the same from the new
// one (which opens wherever the old one did), M.DAT's with the new bytes after it, and N.DAT is
// there; either way nothing is left beside the archive. And the check velk
// makes of an appended packet passes it, against the archive as it was.
//
// The seeds are small archives of pkzip (deflated members of one piece),
// of Info-ZIP (deflated and stored) and a damaged one, as
// fuzz/corpus/zip_append holds them.
#include <stdlib.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archiver/append_check.h"
#include "archiver/zip_append.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"
#include "platform/dos_path.h"
#include "platform/real_disk.h"

namespace {

namespace fs = std::filesystem;

// A member larger than this is not read back: a bomb is left alone.
constexpr zip_uint64_t kMostRead = 1 << 20;

// The members libzip reads whole from the archive, CRC checked, by name
// upper-cased; nullopt when it does not open.
std::optional<std::map<std::string, std::string>> ReadMembers(const fs::path& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) return std::nullopt;
  std::map<std::string, std::string> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    const zip_uint64_t index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(za, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        st.size > kMostRead || st.name == nullptr) {
      continue;
    }
    zip_file_t* f = zip_fopen_index(za, index, 0);
    if (f == nullptr) continue;
    std::string data;
    char buffer[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buffer, sizeof buffer)) > 0 && data.size() <= kMostRead) {
      data.append(buffer, static_cast<size_t>(n));
    }
    const bool closed = zip_fclose(f) == 0;  // the CRC is checked here
    const bool whole = n == 0 && closed;
    if (whole) out[velk::platform::DosUpperCase(st.name)] = std::move(data);
  }
  zip_discard(za);
  return out;
}

// Whether libzip lists a member of `name`, letter case aside, in the
// archive `bytes`, whether or not it reads whole.
bool HadMember(const std::string& bytes, const std::string& name) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return false;
  zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (za == nullptr) {
    zip_source_free(source);
    return false;
  }
  bool had = false;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0) && !had; ++i) {
    const char* n = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    had = n != nullptr && velk::platform::DosUpperCase(n) == name;
  }
  zip_discard(za);
  return had;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // In memory where there is such a place: every append syncs.
  static FuzzScratch scratch("append-fuzz", true);
  const fs::path packets = scratch.Root() / "packets";
  static const bool madePackets = fs::create_directory(packets);
  (void)madePackets;
  const fs::path archive = packets / "A.ZIP";
  const std::string input(reinterpret_cast<const char*>(data), size);
  WriteFile(archive, input);
  std::string added;
  for (size_t i = 0; i < size % 700; ++i) added += static_cast<char>('a' + i % 26);
  WriteFile(scratch.Root() / "M.DAT", added);
  WriteFile(scratch.Root() / "N.DAT", "new");
  const std::optional<std::map<std::string, std::string>> before = ReadMembers(archive);

  std::string err;
  const velk::archiver::AppendOutcome outcome =
      velk::archiver::AppendToArchive(archive.string(),
                                      {{"M.DAT", (scratch.Root() / "M.DAT").string()},
                                       {"N.DAT", (scratch.Root() / "N.DAT").string()}},
                                      &err);
  size_t entries = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(packets)) {
    (void)e;
    ++entries;
  }
  Check(entries == 1, "nothing is left beside the archive");
  if (outcome != velk::archiver::AppendOutcome::kAppended) {
    Check(!err.empty(), "a refusal says why");
    Check(ReadFile(archive) == input, "a refused archive is as it was");
    return 0;
  }
  {
    WriteFile(scratch.Root() / "B.ZIP", input);
    velk::platform::RealDisk disk(scratch.Root().string());
    auto open = [&disk](const fs::path& p) {
      return disk.Open(p.string(), velk::platform::OpenMode::kRead);
    };
    std::unique_ptr<velk::platform::File> was = open(scratch.Root() / "B.ZIP");
    std::unique_ptr<velk::platform::File> now = open(archive);
    std::unique_ptr<velk::platform::File> m = open(scratch.Root() / "M.DAT");
    std::unique_ptr<velk::platform::File> n = open(scratch.Root() / "N.DAT");
    Check(was && now && m && n, "opening the files of the check");
    std::vector<velk::archiver::ArchiveMember> members;
    const std::string fault = velk::archiver::AppendedArchiveFault(
        *was, *now, {{"M.DAT", m.get()}, {"N.DAT", n.get()}}, &members);
    if (!fault.empty()) std::fprintf(stderr, "the check: %s\n", fault.c_str());
    Check(fault.empty(), "the check after an append passes what the append made");
  }
  const std::optional<std::map<std::string, std::string>> after = ReadMembers(archive);
  // An archive libzip cannot open stays so: its other members go over as
  // they are.
  Check(after.has_value() || !before.has_value(), "an appended archive opens");
  if (!after) return 0;
  // A member N.DAT the old archive held but that did not read whole (its
  // CRC wrong, say) keeps that damage under the joined CRC; one that read
  // whole is held to its bytes below.
  if (!HadMember(input, "N.DAT")) {
    Check(after->count("N.DAT") == 1 && after->at("N.DAT").ends_with("new"),
          "the new member is there");
  }
  if (!before) return 0;
  for (const auto& [name, bytes] : *before) {
    auto found = after->find(name);
    Check(found != after->end(), "a member read whole before reads whole after");
    const std::string expected = name == "M.DAT"   ? bytes + added
                                 : name == "N.DAT" ? bytes + "new"
                                                   : bytes;
    Check(found->second == expected,
          "a member holds what it held, and an appended member the new bytes after it");
  }
  return 0;
}
