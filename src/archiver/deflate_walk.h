// A walk over a raw deflate stream's blocks, decoding their headers and
// codes without producing the data: where the final block starts and where
// the stream ends, so that a whole stream made on its own (libdeflate has
// no flush) can be reopened and continued by another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velk::archiver {

/// Where a whole deflate stream's parts are, in bits from its start (bit 0
/// is the first byte's least significant bit).
struct DeflateWalk {
  uint64_t finalBlock = 0;  ///< the final block's header (its BFINAL bit)
  uint64_t end = 0;         ///< just past the final block's end-of-block code
  uint64_t inflated = 0;    ///< bytes the stream inflates to
};

/// Walks the raw deflate stream in `data[0, size)` block by block to the
/// end of its final block. Nullopt when it is not a stream: a reserved
/// block type, a stored block's lengths that disagree, an oversubscribed
/// code, a code or repeat that is invalid where it is used, a symbol no
/// block may hold, or bytes running out before the final block ends. It
/// does not check distances against the data before them, nor require
/// every code to be complete: where inflate refuses a stream this
/// accepts, it still tells the blocks' places right.
std::optional<DeflateWalk> WalkDeflate(const unsigned char* data, size_t size);

/// Bytes OpenStream may add to a stream.
inline constexpr size_t kOpenStreamGrowth = 5;

/// Turns the whole raw deflate stream in `data[0, size)` of `inflated`
/// bytes of data, nothing after it, into one that ends byte-aligned and not
/// final: its final block's BFINAL
/// bit cleared and an empty stored block after it. Streams so opened and
/// joined in order, closed by kClosingBlock, are one stream of their data
/// joined. `data` must have room for kOpenStreamGrowth more bytes. Returns
/// the new size, or 0 when `data` is not one whole stream up to `size` of
/// that many bytes.
size_t OpenStream(unsigned char* data, size_t size, uint64_t inflated);

/// An empty final block with fixed codes: closes an open stream, or is a
/// whole stream of no data; an append drops it and goes on after it.
inline constexpr unsigned char kClosingBlock[2] = {0x03, 0x00};

}  // namespace velk::archiver
