#include "plugin/archive/entries/name_digest.h"

#include "plugin/archive/zstd/xxhash64.h"

namespace qarvtc {

NameDigest DigestOf(const std::string& name) {
  // Two halves of XXH64 under unrelated seeds.
  Xxh64 low(0);
  Xxh64 high(0x9E3779B97F4A7C15ull);
  low.Update(name.data(), name.size());
  high.Update(name.data(), name.size());
  return NameDigest{low.Digest(), high.Digest()};
}

}  // namespace qarvtc
