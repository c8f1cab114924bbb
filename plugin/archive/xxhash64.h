// XXH64, the 64-bit hash whose low 32 bits end a zstd frame as its content
// checksum, computed over data that comes in pieces.
#ifndef QARV_PLUGIN_ARCHIVE_XXHASH64_H_
#define QARV_PLUGIN_ARCHIVE_XXHASH64_H_

#include <cstddef>
#include <cstdint>

namespace qarvtc {

class Xxh64 {
 public:
  explicit Xxh64(uint64_t seed = 0);
  void Update(const void* data, size_t n);
  // The hash of everything given so far.
  uint64_t Digest() const;

 private:
  uint64_t acc_[4];
  uint8_t tail_[32];  // bytes not yet part of a whole 32-byte stripe
  size_t tail_size_ = 0;
  uint64_t total_ = 0;
  const uint64_t seed_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_XXHASH64_H_
