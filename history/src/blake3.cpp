/*
 * Hashes a byte stream piece by piece as a binary tree of 1024-byte chunks. update() buffers input
 * in chunk_ and compresses a block or closes a chunk only once more bytes arrive, so the last
 * block is always still pending. Values of closed chunks go through push_chunk_cv() onto stack_,
 * which merges complete subtrees. finalize() turns the pending block into a node, folds stack_
 * into it and draws the output from the root, working on copies so that hashing can go on.
 */
#include "history/src/blake3.h"

#include <algorithm>
#include <cstring>

namespace quorvex_history::blake3 {

namespace {

// Serves as the starting chaining value of each chunk, as the input value of parent nodes, and as
// state words 8 to 11 in every compression.
constexpr uint32_t IV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                            0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Entry i names the old word that moves to place i, so after one round word 0 is the former word
// 2.
constexpr uint8_t MSG_PERMUTATION[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// Separate bits, so that roles can be combined: input that fits in one block is start, end and
// root at once, 1 | 2 | 8 = 11.
constexpr uint32_t CHUNK_START = 1u << 0;
constexpr uint32_t CHUNK_END = 1u << 1;
constexpr uint32_t PARENT = 1u << 2;
constexpr uint32_t ROOT = 1u << 3;

// n has to be from 1 to 31, since a shift by 32 is undefined; the calls use 16, 12, 8 and 7.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(uint32_t* s, int a, int b, int c, int d, uint32_t mx, uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

inline void round_fn(uint32_t* s, const uint32_t* m) {
  // Columns, then diagonals.
  g(s, 0, 4, 8, 12, m[0], m[1]);
  g(s, 1, 5, 9, 13, m[2], m[3]);
  g(s, 2, 6, 10, 14, m[4], m[5]);
  g(s, 3, 7, 11, 15, m[6], m[7]);
  g(s, 0, 5, 10, 15, m[8], m[9]);
  g(s, 1, 6, 11, 12, m[10], m[11]);
  g(s, 2, 7, 8, 13, m[12], m[13]);
  g(s, 3, 4, 9, 14, m[14], m[15]);
}

// The compression function: 16 output words.
void compress(const uint32_t cv[8], const uint32_t block[16], uint64_t counter, uint32_t block_len,
              uint32_t flags, uint32_t out[16]) {
  // The 64-bit counter fills two state words, low half first.
  uint32_t s[16] = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
                    IV[0], IV[1], IV[2], IV[3],
                    static_cast<uint32_t>(counter), static_cast<uint32_t>(counter >> 32), block_len, flags};
  uint32_t m[16];
  std::memcpy(m, block, sizeof m);
  for (int r = 0; r < 7; ++r) {
    round_fn(s, m);
    // No round follows the seventh, so the message needs no further reordering.
    if (r == 6) break;
    uint32_t p[16];
    for (int i = 0; i < 16; ++i) p[i] = m[MSG_PERMUTATION[i]];
    std::memcpy(m, p, sizeof m);
  }
  for (int i = 0; i < 8; ++i) {
    // `out` must not overlap `cv`: cv[i] is still read after out[i] is written. The upper eight
    // words matter only for root output; chaining_value() drops them.
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
}

// Assembles the words by shifts, so the result does not depend on the host's byte order: bytes 01
// 02 00 00 give 0x0201.
void words_from_le(const uint8_t* bytes, size_t n_words, uint32_t* words) {
  for (size_t i = 0; i < n_words; ++i)
    words[i] = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 | uint32_t(bytes[4 * i + 2]) << 16 |
               uint32_t(bytes[4 * i + 3]) << 24;
}

// What is needed to produce a node's chaining value or, at the root, output.
struct Output {
  uint32_t input_cv[8];
  uint32_t block[16];
  uint64_t counter;
  uint32_t block_len;
  uint32_t flags;

  std::array<uint32_t, 8> chaining_value() const {
    uint32_t out[16];
    compress(input_cv, block, counter, block_len, flags, out);
    std::array<uint32_t, 8> cv;
    std::copy(out, out + 8, cv.begin());
    return cv;
  }

  // Repeats the root compression with a rising output block number in place of the node's counter.
  // For 100 bytes, block 0 supplies 64 and block 1 the other 36. The node's own counter is 0 at
  // the root, whether that is the first chunk or a parent.
  void root_bytes(uint8_t* dst, size_t len) const {
    uint64_t block_counter = 0;
    while (len > 0) {
      uint32_t words[16];
      compress(input_cv, block, block_counter, block_len, flags | ROOT, words);
      uint8_t bytes[64];
      for (int i = 0; i < 16; ++i) {
        bytes[4 * i] = static_cast<uint8_t>(words[i]);
        bytes[4 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        bytes[4 * i + 2] = static_cast<uint8_t>(words[i] >> 16);
        bytes[4 * i + 3] = static_cast<uint8_t>(words[i] >> 24);
      }
      const size_t take = std::min<size_t>(len, 64);
      std::memcpy(dst, bytes, take);
      dst += take;
      len -= take;
      ++block_counter;
    }
  }
};

// Two 8-word values fill a block exactly, hence the full block length. Their order counts:
// swapping left and right changes the hash.
Output parent_output(const std::array<uint32_t, 8>& left, const std::array<uint32_t, 8>& right) {
  Output o;
  std::copy(IV, IV + 8, o.input_cv);
  std::copy(left.begin(), left.end(), o.block);
  std::copy(right.begin(), right.end(), o.block + 8);
  o.counter = 0;
  o.block_len = BLOCK_LEN;
  o.flags = PARENT;
  return o;
}

}  // namespace

Hasher::Hasher() { std::copy(IV, IV + 8, chunk_.cv.begin()); }

namespace {

uint32_t start_flag(uint8_t blocks_compressed) { return blocks_compressed == 0 ? CHUNK_START : 0; }

}  // namespace

// `total_chunks` includes the chunk being pushed and must not be 0, or the loop would not end.
// With 3 chunks the stack holds {1-2, 3}; pushing the fourth (binary 100) merges it with 3, then
// with 1-2, and leaves one value. The stack size equals the number of set bits in the count.
void Hasher::push_chunk_cv(std::array<uint32_t, 8> cv, uint64_t total_chunks) {
  // Every trailing zero bit of the chunk count closes one complete subtree:
  // merge it with the subtree to its left.
  while ((total_chunks & 1) == 0) {
    cv = parent_output(stack_.back(), cv).chaining_value();
    stack_.pop_back();
    total_chunks >>= 1;
  }
  stack_.push_back(cv);
}

void Hasher::update(const void* data, size_t len) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (len > 0) {
    // A full chunk is finished only once more input shows it is not the last.
    if (chunk_.len() == CHUNK_LEN) {
      // At this point 15 blocks are compressed and the 16th is pending: 15 * 64 + 64 = 1024.
      uint32_t block[16];
      words_from_le(chunk_.block.data(), 16, block);
      Output o;
      std::copy(chunk_.cv.begin(), chunk_.cv.end(), o.input_cv);
      std::copy(block, block + 16, o.block);
      o.counter = chunk_.chunk_counter;
      o.block_len = chunk_.block_len;
      o.flags = start_flag(chunk_.blocks_compressed) | CHUNK_END;
      const uint64_t total = chunk_.chunk_counter + 1;
      push_chunk_cv(o.chaining_value(), total);
      // A fresh ChunkState has neither the IV nor the running chunk number, so both are set again.
      chunk_ = ChunkState{};
      std::copy(IV, IV + 8, chunk_.cv.begin());
      chunk_.chunk_counter = total;
    }
    // Within the chunk: compress a full block only when more input follows.
    if (chunk_.block_len == BLOCK_LEN) {
      uint32_t block[16];
      words_from_le(chunk_.block.data(), 16, block);
      uint32_t out[16];
      compress(chunk_.cv.data(), block, chunk_.chunk_counter, BLOCK_LEN, start_flag(chunk_.blocks_compressed),
               out);
      std::copy(out, out + 8, chunk_.cv.begin());
      ++chunk_.blocks_compressed;
      // finalize() reads the whole block, so the bytes behind a short last block have to be zero.
      chunk_.block.fill(0);
      chunk_.block_len = 0;
    }
    // A full block was emptied above, so there is room for at least one byte and the loop
    // advances. The length never exceeds 64 and fits its uint8_t.
    const size_t take = std::min(len, BLOCK_LEN - chunk_.block_len);
    std::memcpy(chunk_.block.data() + chunk_.block_len, in, take);
    chunk_.block_len = static_cast<uint8_t>(chunk_.block_len + take);
    in += take;
    len -= take;
  }
}

// Empty input needs no special case: the pending block is all zeros with length 0 and carries both
// the start and the end flag.
void Hasher::finalize(uint8_t* out, size_t len) const {
  Output o;
  std::copy(chunk_.cv.begin(), chunk_.cv.end(), o.input_cv);
  words_from_le(chunk_.block.data(), 16, o.block);
  o.counter = chunk_.chunk_counter;
  o.block_len = chunk_.block_len;
  o.flags = start_flag(chunk_.blocks_compressed) | CHUNK_END;
  // Fold the open subtrees from the right; the last node is the root.
  for (size_t i = stack_.size(); i-- > 0;) o = parent_output(stack_[i], o.chaining_value());
  o.root_bytes(out, len);
}

std::array<uint8_t, OUT_LEN> Hasher::finalize() const {
  std::array<uint8_t, OUT_LEN> out;
  finalize(out.data(), out.size());
  return out;
}

std::string Hasher::finalize_hex() const {
  const auto h = finalize();
  return to_hex(h.data(), h.size());
}

std::string to_hex(const uint8_t* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; ++i) {
    // High half first, so 0xAF becomes "af".
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

}  // namespace quorvex_history::blake3
