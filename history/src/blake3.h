#pragma once
// BLAKE3 in its plain hashing mode (no key, no key derivation), with
// extendable output. Portable code: one compression at a time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvex_history::blake3 {

constexpr size_t OUT_LEN = 32;
constexpr size_t BLOCK_LEN = 64;
constexpr size_t CHUNK_LEN = 1024;

class Hasher {
 public:
  Hasher();

  // Feeds more input; any split of the input gives the same hash.
  void update(const void* data, size_t len);

  // Writes `len` bytes of output (32 is the standard hash; longer output
  // extends it). The hasher stays usable: more input may follow.
  void finalize(uint8_t* out, size_t len) const;
  std::array<uint8_t, OUT_LEN> finalize() const;
  // The 32-byte hash as 64 lowercase hexadecimal digits.
  std::string finalize_hex() const;

 private:
  struct ChunkState {
    std::array<uint32_t, 8> cv;
    uint64_t chunk_counter = 0;
    std::array<uint8_t, BLOCK_LEN> block{};
    uint8_t block_len = 0;
    uint8_t blocks_compressed = 0;
    size_t len() const { return BLOCK_LEN * blocks_compressed + block_len; }
  };

  void push_chunk_cv(std::array<uint32_t, 8> cv, uint64_t total_chunks);

  ChunkState chunk_;
  // Chaining values of complete subtrees, at most one per tree level.
  std::vector<std::array<uint32_t, 8>> stack_;
};

// Lowercase hexadecimal text of a byte string.
std::string to_hex(const uint8_t* data, size_t len);

}  // namespace quorvex_history::blake3
