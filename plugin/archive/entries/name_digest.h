// What a walk over an archive remembers of an entry's name instead of the
// name itself: a 128-bit digest, so that the memory of a walk follows the
// number of entries it must remember, not the length of their names. Two
// names are taken for one when their digests agree, which for names that
// differ happens with a chance of about one in 2^128.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_NAME_DIGEST_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_NAME_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace qarvtc {

struct NameDigest {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const NameDigest& other) const {
    return low == other.low && high == other.high;
  }
};

NameDigest DigestOf(const std::string& name);

// For unordered containers keyed by digests.
struct NameDigestHash {
  size_t operator()(const NameDigest& digest) const noexcept { return static_cast<size_t>(digest.low); }
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_NAME_DIGEST_H_
