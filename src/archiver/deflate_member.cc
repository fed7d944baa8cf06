/*
 * Produces a member's raw deflate stream on demand, either in the calling thread or in pieces
 * spread over worker threads. On the threaded path Read goes to ReadPieces, which has ReadAhead
 * read and submit pieces, then waits for the oldest, so bytes leave in file order whichever worker
 * finishes first. The pool's mutex guards the queue and the results `ok` and `done`; a piece's
 * buffers are the worker's from Submit until Wait returns. The pool must outlive the deflaters
 * that use it.
 */
#include "archiver/deflate_member.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "archiver/member_names.h"
#include "platform/cpu_count.h"

namespace velk::archiver {
namespace {

constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;  // raw deflate, 32 KiB window
constexpr int kMemLevel = 8;
constexpr size_t kDictionary = 32 * 1024;

bool InitStream(z_stream* s) {
  *s = z_stream{};
  return deflateInit2(s, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Deflates one piece on `s`, a stream of this thread's own.
bool DeflateOne(z_stream* s, DeflatePiece* piece) {
  // The reset drops what the last piece left in the stream but keeps its memory and settings, so
  // it does not matter which worker takes which piece.
  if (deflateReset(s) != Z_OK) return false;
  if (piece->dictionary > 0 &&
      deflateSetDictionary(s, piece->input.data(), static_cast<uInt>(piece->dictionary)) != Z_OK) {
    return false;
  }
  const size_t length = piece->input.size() - piece->dictionary;
  const unsigned char* data = piece->input.data() + piece->dictionary;
  // The dictionary is left out, since those bytes were already counted in the piece before.
  piece->crc = static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(length)));
  // The bound holds for a finished stream; a full flush adds an empty
  // stored block of five bytes and the bits before it.
  piece->output.resize(deflateBound(s, length) + 16);
  s->next_in = const_cast<unsigned char*>(data);
  s->avail_in = static_cast<uInt>(length);
  size_t written = 0;
  const int flush = piece->last ? Z_FINISH : Z_FULL_FLUSH;
  for (;;) {
    // Set afresh each round from the offset, because growing the output may move it.
    s->next_out = piece->output.data() + written;
    s->avail_out = static_cast<uInt>(piece->output.size() - written);
    int rc = deflate(s, flush);
    written = piece->output.size() - s->avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR only says that no progress was possible, as when a flush had just filled the
    // output exactly; the next checks then end the loop or make room.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
    // A flush is complete once it leaves room in the output.
    if (!piece->last && s->avail_in == 0 && s->avail_out > 0) break;
    if (s->avail_out == 0) piece->output.resize(piece->output.size() * 2);
  }
  piece->output.resize(written);
  return true;
}

}  // namespace

int PackingThreads() { return std::min(platform::UsableCpuCount(), kMostThreads); }

// Workers may run before this returns; the mutex, conditions and queue they use are declared
// before threads_ and so already exist.
DeflatePool::DeflatePool(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void DeflatePool::Submit(DeflatePiece* piece) {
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
  z_stream stream;
  bool ready = InitStream(&stream);
  for (;;) {
    DeflatePiece* piece = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Reached with an empty queue only when stopping, so pieces still queued at shutdown are
      // deflated first.
      if (queue_.empty()) break;
      piece = queue_.front();
      queue_.pop_front();
    }
    // A worker whose stream failed to start still takes pieces and marks them failed; otherwise
    // Wait would block forever.
    bool ok = ready && DeflateOne(&stream, piece);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      piece->ok = ok;
      piece->done = true;
    }
    // Waiters for different pieces share this condition, so all are woken. The piece is not
    // touched after the unlock, as its owner may already be reusing it.
    finished_.notify_all();
  }
  if (ready) deflateEnd(&stream);
}

MemberDeflater::MemberDeflater(std::FILE* in, uint64_t size, DeflatePool* pool)
    : in_(in), size_(size), pool_(size >= kPiecesFrom ? pool : nullptr) {}

MemberDeflater::~MemberDeflater() {
  // The pool's threads may still be writing into these pieces.
  for (std::unique_ptr<DeflatePiece>& piece : inFlight_) pool_->Wait(piece.get());
  if (streamOpen_) deflateEnd(&stream_);
}

// Keeps the first error only, and returns false so that callers can return it directly.
bool MemberDeflater::Fail(std::string error) {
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
  return pool_ != nullptr ? ReadPieces(out, n) : ReadPlain(out, n);
}

int64_t MemberDeflater::ReadPlain(unsigned char* out, size_t n) {
  if (ended_) return 0;
  if (!streamOpen_) {
    if (!InitStream(&stream_)) {
      Fail("cannot start deflate");
      return -1;
    }
    streamOpen_ = true;
    inBuffer_.resize(static_cast<size_t>(std::min<uint64_t>(kIoBlockSize, size_)));
  }
  stream_.next_out = out;
  // zlib counts in 32 bits, so one call yields at most 1 GiB; the caller simply asks again.
  stream_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
  while (stream_.avail_out > 0) {
    if (stream_.avail_in == 0 && read_ < size_) {
      size_t got = 0;
      if (!ReadInput(inBuffer_.data(), inBuffer_.size(), &got)) return -1;
      crc_ = static_cast<uint32_t>(crc32(crc_, inBuffer_.data(), static_cast<uInt>(got)));
      stream_.next_in = inBuffer_.data();
      stream_.avail_in = static_cast<uInt>(got);
    }
    // Finishing waits until the whole member is read and consumed. An empty member gets Z_FINISH
    // on its first call, which gives a valid empty stream.
    int flush = (read_ == size_ && stream_.avail_in == 0) ? Z_FINISH : Z_NO_FLUSH;
    int rc = deflate(&stream_, flush);
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      Fail("deflate failed");
      return -1;
    }
  }
  // The loop ends only with a full buffer or a finished stream, so 0 cannot be mistaken for a
  // pause.
  return static_cast<int64_t>(stream_.next_out - out);
}

void MemberDeflater::ReadAhead() {
  // With 4 threads, up to 8 pieces or 1 MiB of member data are in flight.
  const size_t most = 2 * static_cast<size_t>(pool_->Threads());
  while (!failed_ && read_ < size_ && inFlight_.size() < most) {
    std::unique_ptr<DeflatePiece> piece;
    if (!spare_.empty()) {
      piece = std::move(spare_.back());
      spare_.pop_back();
    } else {
      piece = std::make_unique<DeflatePiece>();
    }
    piece->dictionary = tail_.size();
    piece->input.resize(tail_.size() + kPieceSize);
    std::copy(tail_.begin(), tail_.end(), piece->input.begin());
    size_t got = 0;
    if (!ReadInput(piece->input.data() + piece->dictionary, kPieceSize, &got)) return;
    piece->input.resize(piece->dictionary + got);
    // A member of 1,100,000 bytes gives eight full pieces and a last one of 51,424 bytes, whose
    // input is 84,192 bytes with its dictionary.
    piece->last = read_ == size_;
    const size_t keep = std::min(kDictionary, got);
    // Must be copied before Submit, which hands the piece to a worker.
    tail_.assign(piece->input.end() - static_cast<std::ptrdiff_t>(keep), piece->input.end());
    pool_->Submit(piece.get());
    inFlight_.push_back(std::move(piece));
  }
}

int64_t MemberDeflater::ReadPieces(unsigned char* out, size_t n) {
  for (;;) {
    if (current_ && currentAt_ < current_->output.size()) {
      size_t take = std::min(n, current_->output.size() - currentAt_);
      std::memcpy(out, current_->output.data() + currentAt_, take);
      currentAt_ += take;
      return static_cast<int64_t>(take);
    }
    if (current_) spare_.push_back(std::move(current_));
    // Refilling before the wait below keeps the workers busy while this thread blocks.
    ReadAhead();
    if (failed_) return -1;
    if (inFlight_.empty()) return 0;
    current_ = std::move(inFlight_.front());
    inFlight_.pop_front();
    currentAt_ = 0;
    pool_->Wait(current_.get());
    if (!current_->ok) {
      Fail("deflate failed");
      return -1;
    }
    const size_t length = current_->input.size() - current_->dictionary;
    // Joins the checksums without rereading data; this needs the pieces in file order and the
    // length without the dictionary.
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, current_->crc, static_cast<z_off_t>(length)));
  }
}

}  // namespace velk::archiver
