// Packets are untrusted: libarchive reads them through the File, in this
// process, with no outside filter program.
#include "node/packet_check.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/fingerprint.h"
#include "common/qwk_messages.h"
#include "platform/dos_path.h"

namespace velk::node {
namespace {

constexpr size_t kBlock = common::kQwkBlockSize;
constexpr size_t kChunk = 64 * 1024;

struct Source {
  platform::File* file;
  int64_t offset = 0;
  std::vector<char> buffer = std::vector<char>(kChunk);
  // Set when the whole file is hashed as libarchive reads it: then it reads
  // straight through, never seeking, so the bytes come once and in order.
  common::Fingerprint* whole = nullptr;
  bool failed = false;
};

la_ssize_t ReadSource(archive*, void* user, const void** data) {
  auto* s = static_cast<Source*>(user);
  int64_t n = s->file->ReadAt(s->offset, s->buffer.data(), s->buffer.size());
  if (n < 0) {
    s->failed = true;
    return ARCHIVE_FATAL;
  }
  if (s->whole) s->whole->Update(s->buffer.data(), static_cast<size_t>(n));
  s->offset += n;
  *data = s->buffer.data();
  return static_cast<la_ssize_t>(n);
}

la_int64_t SeekSource(archive*, void* user, la_int64_t offset, int whence) {
  auto* s = static_cast<Source*>(user);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->offset : s->file->Size();
  if (base < 0 || offset < -base) return ARCHIVE_FATAL;
  s->offset = base + offset;
  return s->offset;
}

// The rest of the file after what libarchive read, into the whole hash.
bool HashRest(Source& s) {
  for (;;) {
    int64_t n = s.file->ReadAt(s.offset, s.buffer.data(), s.buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    s.whole->Update(s.buffer.data(), static_cast<size_t>(n));
    s.offset += n;
  }
}

// Walks a message file's blocks as they stream out of the archive, feeding
// them to `hash` too.
int64_t CountMessages(archive* a, common::Fingerprint& hash) {
  std::vector<char> chunk(kChunk);
  uint8_t header[kBlock];
  size_t have = 0;        // bytes of the current header block held
  int64_t skip = kBlock;  // bytes still to pass before the next header
  int64_t messages = 0;
  for (;;) {
    la_ssize_t n = archive_read_data(a, chunk.data(), chunk.size());
    if (n < 0) return -1;
    if (n == 0) return have == 0 && skip == 0 ? messages : -1;  // cut short
    hash.Update(chunk.data(), static_cast<size_t>(n));
    size_t at = 0;
    while (at < static_cast<size_t>(n)) {
      if (skip > 0) {
        size_t step = std::min<int64_t>(skip, static_cast<int64_t>(n - at));
        skip -= static_cast<int64_t>(step);
        at += step;
        continue;
      }
      size_t step = std::min(kBlock - have, static_cast<size_t>(n) - at);
      std::copy(chunk.data() + at, chunk.data() + at + step, header + have);
      have += step;
      at += step;
      if (have == kBlock) {
        // The count as velk's walk reads it: a sign taken, cut to 16 bits.
        const int64_t blocks = common::HeaderView(header).BlockCount();
        if (blocks < 1) return -1;
        // Hubs put each vote in as a header of its own: no message.
        if (header[0] != 'V' || blocks != 1) ++messages;
        skip = (blocks - 1) * static_cast<int64_t>(kBlock);
        have = 0;
      }
    }
  }
}

// Reads the member list and, unless only listing, counts `member`.
void ReadArchive(archive* a, Source& source, std::string_view member, Inspect depth,
                 PacketFacts& facts) {
  if (archive_read_open(a, &source, nullptr, ReadSource, nullptr) != ARCHIVE_OK) return;
  int64_t messages = -1;
  std::string fingerprint;
  bool found = false;
  int members = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return;
    ++members;
    const char* name = archive_entry_pathname(entry);
    if (name && !found && platform::DosNameEquals(name, member)) {
      found = true;
      if (archive_entry_size_is_set(entry)) facts.memberSize = archive_entry_size(entry);
      if (depth == Inspect::kList) continue;
      common::Fingerprint hash;
      messages = CountMessages(a, hash);
      // A member cut short still has the bytes it has: not its fingerprint.
      if (messages >= 0) fingerprint = hash.Text().substr(common::kFingerprintPrefix.size());
    }
  }
  facts.archive = members > 0;
  facts.hasMember = facts.archive && found;
  facts.messages = facts.archive ? messages : -1;
  if (facts.hasMember) facts.fingerprint = fingerprint;
}

}  // namespace

PacketFacts InspectPacket(platform::File& file, std::string_view member, Inspect depth) {
  PacketFacts facts;
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  if (!a) return facts;
  archive_read_support_format_7zip(a.get());
  archive_read_support_format_cab(a.get());
  archive_read_support_format_lha(a.get());
  archive_read_support_format_rar(a.get());
  archive_read_support_format_rar5(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_zip(a.get());
  Source source{&file};
  common::Fingerprint whole;
  // Listing only, a ZIP packet is read from its central directory: the
  // data of its members is never read.
  if (depth == Inspect::kList) {
    archive_read_set_seek_callback(a.get(), SeekSource);
  } else {
    source.whole = &whole;
  }
  ReadArchive(a.get(), source, member, depth, facts);
  if (!facts.hasMember) facts.memberSize = -1;  // a damaged listing's
  // Whatever the archive is, even none, the whole file's hash is taken.
  if (depth == Inspect::kCount && !source.failed && HashRest(source)) {
    facts.packetFingerprint = whole.Text().substr(common::kFingerprintPrefix.size());
  }
  return facts;
}

}  // namespace velk::node
