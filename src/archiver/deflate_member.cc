/*
 * Turns a member's bytes into one continuable deflate stream. MemberDeflater::Read pulls the work
 * along: it hands out the current piece's bytes, asks NextPiece for another when they run out, and
 * ends with the closing block. Small members are deflated on the calling thread. Larger ones go
 * through a DeflatePool, whose workers may finish pieces in any order, while the in-flight queue
 * keeps them in member order. The pool must outlive each MemberDeflater using it, and the first
 * failure is final.
 */
#include "archiver/deflate_member.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "archiver/deflate_walk.h"
#include "archiver/member_names.h"
#include "platform/cpu_count.h"

namespace velk::archiver {
namespace {

// libdeflate's level 6 deflates this text about 2.5 times as fast as
// zlib's at a slightly smaller size; 7 is a quarter slower again.
constexpr int kLevel = 6;

}  // namespace

CompressorPtr NewCompressor() {
  return CompressorPtr(libdeflate_alloc_compressor(kLevel), libdeflate_free_compressor);
}

bool DeflatePieceOn(libdeflate_compressor* compressor, DeflatePiece* piece) {
  const size_t length = piece->input.size();
  piece->crc = libdeflate_crc32(0, piece->input.data(), length);
  // OpenStream appends four or five bytes in place, so the buffer needs that room beyond
  // libdeflate's own bound.
  const size_t capacity = libdeflate_deflate_compress_bound(compressor, length) + kOpenStreamGrowth;
  if (piece->outputCapacity < capacity) {
    piece->output = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    piece->outputCapacity = capacity;
  }
  const size_t written = libdeflate_deflate_compress(compressor, piece->input.data(), length,
                                                     piece->output.get(), capacity);
  // Zero stands for failure from either step, since even an opened empty stream has bytes.
  piece->outputSize = written == 0 ? 0 : OpenStream(piece->output.get(), written, length);
  return piece->outputSize != 0;
}

int PackingThreads() { return std::min(platform::UsableCpuCount(), kMostThreads); }

DeflatePool::DeflatePool(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

DeflatePool::~DeflatePool() {
  {
    // Setting the flag under the lock keeps a worker that has just tested its wait condition from
    // missing the wake-up and sleeping on while join waits.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DeflatePool::Submit(DeflatePiece* piece) {
  // A reused piece still has done set from its last round, and Wait would return at once. No
  // worker knows the piece yet, so no lock is needed.
  piece->done = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(piece);
  }
  queued_.notify_one();
}

void DeflatePool::Wait(DeflatePiece* piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [piece] { return piece->done; });
}

void DeflatePool::Work() {
  CompressorPtr compressor = NewCompressor();
  for (;;) {
    DeflatePiece* piece = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping, so pieces still queued at shutdown are deflated before
      // the workers leave.
      if (queue_.empty()) break;
      piece = queue_.front();
      queue_.pop_front();
    }
    // Without a compressor the piece still gets marked done, as failed, so that its waiter wakes.
    bool ok = compressor && DeflatePieceOn(compressor.get(), piece);
    {
      // The output is written before done is set under the mutex, so a thread returning from Wait
      // sees the finished piece.
      std::lock_guard<std::mutex> lock(mutex_);
      piece->ok = ok;
      piece->done = true;
    }
    // Waiters for different pieces share this condition, so waking just one could wake the wrong
    // one.
    finished_.notify_all();
  }
}

MemberDeflater::MemberDeflater(std::FILE* in, uint64_t size, DeflatePool* pool)
    : in_(in), size_(size), pool_(size >= kPiecesFrom ? pool : nullptr) {}

MemberDeflater::~MemberDeflater() {
  // The pool's threads may still be writing into these pieces.
  for (std::unique_ptr<DeflatePiece>& piece : inFlight_) pool_->Wait(piece.get());
}

bool MemberDeflater::Fail(std::string error) {
  // Keeps the first error, the cause of what follows.
  if (!failed_) error_ = std::move(error);
  failed_ = true;
  return false;
}

bool MemberDeflater::ReadInput(unsigned char* to, size_t n, size_t* got) {
  *got = 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(n, size_ - read_));
  while (*got < want) {
    size_t r = std::fread(to + *got, 1, want - *got, in_);
    if (r == 0) {
      if (std::ferror(in_) != 0) return Fail("cannot read: " + ErrnoText(errno));
      return Fail("changed while being packed");  // shorter than it was
    }
    *got += r;
  }
  read_ += *got;
  // A file that grows while it is read would be cut off silently.
  if (read_ == size_ && std::fgetc(in_) != EOF) return Fail("changed while being packed");
  return true;
}

int64_t MemberDeflater::Read(unsigned char* out, size_t n) {
  if (failed_) return -1;
  if (n == 0) return 0;
  for (;;) {
    if (current_ && currentAt_ < current_->outputSize) {
      // A read stops at a piece's end: with 100 bytes left and n at 65536 it returns 100, so a
      // short count is not the end.
      size_t take = std::min(n, current_->outputSize - currentAt_);
      std::memcpy(out, current_->output.get() + currentAt_, take);
      currentAt_ += take;
      return static_cast<int64_t>(take);
    }
    if (NextPiece()) continue;
    // NextPiece returns false both at the end and on failure; the closing block may follow only
    // the former.
    if (failed_) return -1;
    if (size_ == 0 && closingAt_ == 0) {
      // No piece read anything: the check that the file did not grow.
      size_t got = 0;
      if (!ReadInput(nullptr, 0, &got)) return -1;
    }
    // Once the block is handed out, take is 0, and so is each later result.
    size_t take = std::min(n, sizeof kClosingBlock - closingAt_);
    std::memcpy(out, kClosingBlock + closingAt_, take);
    closingAt_ += take;
    return static_cast<int64_t>(take);
  }
}

std::unique_ptr<DeflatePiece> MemberDeflater::ReadPiece() {
  if (failed_ || read_ == size_) return nullptr;
  std::unique_ptr<DeflatePiece> piece;
  if (!spare_.empty()) {
    piece = std::move(spare_.back());
    spare_.pop_back();
  } else {
    piece = std::make_unique<DeflatePiece>();
  }
  // A 5 MiB member gives pieces of 2, 2 and 1 MiB.
  piece->input.resize(static_cast<size_t>(std::min<uint64_t>(kPieceSize, size_ - read_)));
  size_t got = 0;
  if (!ReadInput(piece->input.data(), piece->input.size(), &got)) return nullptr;
  return piece;
}

void MemberDeflater::ReadAhead() {
  const size_t most = static_cast<size_t>(pool_->Threads()) + 2;
  while (inFlight_.size() < most) {
    std::unique_ptr<DeflatePiece> piece = ReadPiece();
    if (!piece) return;
    pool_->Submit(piece.get());
    inFlight_.push_back(std::move(piece));
  }
}

bool MemberDeflater::NextPiece() {
  // Recycled before reading ahead, so the same call can refill it and the total stays at the
  // threads plus two.
  if (current_) spare_.push_back(std::move(current_));
  currentAt_ = 0;
  if (pool_ != nullptr) {
    ReadAhead();
    if (failed_ || inFlight_.empty()) return false;
    current_ = std::move(inFlight_.front());
    inFlight_.pop_front();
    pool_->Wait(current_.get());
  } else {
    current_ = ReadPiece();
    if (!current_) return false;
    // One compressor for every member this thread deflates: each costs an
    // allocation and tables to clear, a good part of a small member's time.
    static thread_local CompressorPtr compressor = NewCompressor();
    current_->ok = compressor && DeflatePieceOn(compressor.get(), current_.get());
  }
  if (!current_->ok) return Fail("deflate failed");
  // Combining depends on order and on each piece's uncompressed length, so it happens here, where
  // pieces arrive in member order.
  crc_ = static_cast<uint32_t>(
      crc32_combine(crc_, current_->crc, static_cast<z_off_t>(current_->input.size())));
  return true;
}

}  // namespace velk::archiver
