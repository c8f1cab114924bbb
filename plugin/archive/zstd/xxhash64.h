// XXH64, the 64-bit hash whose low 32 bits end a zstd frame as its content
// checksum, computed over data that comes in pieces: xxHash's own, compiled
// in whole from its header, so that nothing of it is needed at run time.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_XXHASH64_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_XXHASH64_H_

#include <cstddef>
#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace qarvtc {

class Xxh64 {
 public:
  explicit Xxh64(uint64_t seed = 0) { XXH64_reset(&state_, seed); }
  void Update(const void* data, size_t n) { XXH64_update(&state_, data, n); }
  // The hash of everything given so far.
  uint64_t Digest() const { return XXH64_digest(&state_); }

 private:
  XXH64_state_t state_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_XXHASH64_H_
