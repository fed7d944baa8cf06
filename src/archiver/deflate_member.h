// One member's deflate stream, made on libdeflate: the member is cut into
// pieces, each deflated whole and on its own (by several threads for a
// large member), then reopened (deflate_walk.h) so that the pieces joined
// in order and closed by an empty final block are one ordinary deflate
// stream. Every member's stream so ends in an empty stored block and the
// closing block, and can be continued.
#pragma once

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

struct libdeflate_compressor;

namespace velk::archiver {

/// Bytes of member data in one piece. Pieces share no dictionary, so each
/// one's first matches are lost: on prose-like mail, 2 MiB pieces come to
/// about +0.35% against one zlib stream at level 6, 1 MiB pieces to +0.7%.
inline constexpr size_t kPieceSize = 2 * 1024 * 1024;
/// Members from this size on are more than one piece, deflated by the
/// pool's threads where there is a pool.
inline constexpr uint64_t kPiecesFrom = kPieceSize + 1;
/// The most threads one packing uses.
inline constexpr int kMostThreads = 8;

/// A libdeflate compressor at the packing's level, freed with it.
using CompressorPtr = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;
CompressorPtr NewCompressor();

/// A piece of a member: its data in, its reopened deflate stream out.
struct DeflatePiece {
  std::vector<unsigned char> input;
  std::unique_ptr<unsigned char[]> output;  // not zeroed: only what is written is touched
  size_t outputCapacity = 0;
  size_t outputSize = 0;
  uint32_t crc = 0;  // of the piece's data
  bool ok = false;
  bool done = false;
};

/// Deflates `piece` on `compressor`, one of the calling thread's own.
bool DeflatePieceOn(libdeflate_compressor* compressor, DeflatePiece* piece);

/// Worker threads that deflate pieces, each with a compressor of its own.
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
/// stream (libdeflate's level 6) piece by piece. Memory stays bounded: with
/// a pool, at most two pieces more than its threads are read ahead (some
/// 4 MiB each at the most, the data and its stream); without, one piece.
class MemberDeflater {
 public:
  /// With `pool` null, or a member under kPiecesFrom, the pieces are
  /// deflated on the calling thread; the stream is the same.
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
  // Reads up to `n` member bytes; false on a read error or a changed size.
  bool ReadInput(unsigned char* to, size_t n, size_t* got);
  bool Fail(std::string error);
  // Reads the next piece's data into a piece; null at the member's end or
  // on failure.
  std::unique_ptr<DeflatePiece> ReadPiece();
  void ReadAhead();
  // The next piece deflated, in order, into current_; false at the end or
  // on failure.
  bool NextPiece();

  std::FILE* in_;
  uint64_t size_;
  uint64_t read_ = 0;
  DeflatePool* pool_;
  uint32_t crc_ = 0;
  std::string error_;
  bool failed_ = false;
  size_t closingAt_ = 0;  // bytes of the closing block handed out
  // Pieces: those in flight in order, the one being handed out, spares.
  std::deque<std::unique_ptr<DeflatePiece>> inFlight_;
  std::unique_ptr<DeflatePiece> current_;
  size_t currentAt_ = 0;
  std::vector<std::unique_ptr<DeflatePiece>> spare_;
};

}  // namespace velk::archiver
