// One member's deflate stream, made by several threads for a large member:
// the member is cut into pieces, each deflated with the 32 KiB before it as
// its dictionary and ended byte-aligned by a full flush, so that the pieces
// joined in order are one ordinary deflate stream.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk::archiver {

/// Bytes of member data in one piece.
inline constexpr size_t kPieceSize = 128 * 1024;
/// Members from this size on are deflated in pieces; smaller ones, and all
/// of them where only one thread may run, as one stream as zlib makes it.
inline constexpr uint64_t kPiecesFrom = 1024 * 1024;
/// The most threads one packing uses.
inline constexpr int kMostThreads = 8;

/// A piece of a member: its dictionary and data in, its deflate bytes out.
struct DeflatePiece {
  std::vector<unsigned char> input;  // the dictionary, then the piece's data
  size_t dictionary = 0;             // bytes of `input` that are dictionary
  bool last = false;                 // ends the stream
  std::vector<unsigned char> output;
  uint32_t crc = 0;  // of the piece's data
  bool ok = false;
  bool done = false;
};

/// Worker threads that deflate pieces, each with a zlib stream of its own.
class DeflatePool {
 public:
  explicit DeflatePool(int threads);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  int Threads() const { return static_cast<int>(threads_.size()); }
  /// Queues a piece; it must stay put until Wait returns for it.
  void Submit(DeflatePiece* piece);
  /// Waits until the piece is deflated (or failed: `ok` false).
  void Wait(DeflatePiece* piece);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<DeflatePiece*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

/// The threads to pack with: the processors this process may use, at most
/// kMostThreads.
int PackingThreads();

/// Reads a member of `size` bytes from `in` and hands out its raw deflate
/// stream (level 6) piece by piece. Memory stays bounded: at most two
/// pieces per thread are read ahead.
class MemberDeflater {
 public:
  /// With `pool` null, or a member under kPiecesFrom, one plain stream.
  MemberDeflater(std::FILE* in, uint64_t size, DeflatePool* pool);
  ~MemberDeflater();
  MemberDeflater(const MemberDeflater&) = delete;
  MemberDeflater& operator=(const MemberDeflater&) = delete;

  /// Up to `n` further bytes of the stream into `out`: the count, 0 once
  /// the stream is whole, -1 on failure (then Error()). A member that ends
  /// early or grows while it is read is a failure.
  int64_t Read(unsigned char* out, size_t n);
  /// CRC-32 of the member's data, once Read has returned 0.
  uint32_t Crc() const { return crc_; }
  const std::string& Error() const { return error_; }

 private:
  int64_t ReadPlain(unsigned char* out, size_t n);
  int64_t ReadPieces(unsigned char* out, size_t n);
  // Reads up to `n` member bytes; false on a read error or a changed size.
  bool ReadInput(unsigned char* to, size_t n, size_t* got);
  bool Fail(std::string error);
  void ReadAhead();

  std::FILE* in_;
  uint64_t size_;
  uint64_t read_ = 0;
  DeflatePool* pool_;
  uint32_t crc_ = 0;
  std::string error_;
  bool failed_ = false;
  bool ended_ = false;
  // One plain stream.
  z_stream stream_{};
  bool streamOpen_ = false;
  std::vector<unsigned char> inBuffer_;
  // Pieces: those in flight in order, the one being handed out, spares.
  std::deque<std::unique_ptr<DeflatePiece>> inFlight_;
  std::unique_ptr<DeflatePiece> current_;
  size_t currentAt_ = 0;
  std::vector<std::unique_ptr<DeflatePiece>> spare_;
  std::vector<unsigned char> tail_;  // the last 32 KiB read, the next dictionary
};

}  // namespace velk::archiver
