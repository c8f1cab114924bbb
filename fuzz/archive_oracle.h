// What an archive holds, worked out apart from the plug-in: the whole input
// decoded with libzstd (every frame, checksums checked where there are any),
// and the tar stream read simply, entry by entry. The API targets compare
// what the plug-in lists and extracts with this.
#ifndef QARV_FUZZ_ARCHIVE_ORACLE_H_
#define QARV_FUZZ_ARCHIVE_ORACLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/frame_mutation.h"

namespace qarvfuzz {

// What an archive may decode to for the oracle to judge it.
constexpr uint64_t kOracleBudget = uint64_t{16} << 20;

struct OracleEntry {
  enum class Kind { kFile, kDirectory, kHardLink, kSymlink } kind;
  std::string name;  // as stored, a directory's trailing '/' dropped
  std::string data;  // a file's bytes; a hard link's are its target's; none for a symlink
};

// The entries a host sees (files, folders, hard links, symbolic links), in
// archive order, or
// nothing when the oracle cannot say: the input is no sound archive (a frame
// that does not decode, a header that fails its checksum, no end blocks,
// something after them), it decodes to more than max_decoded bytes, or it
// holds what this simple reader does not follow (sparse files, a hard link
// to nothing before it).
std::optional<std::vector<OracleEntry>> ReadArchive(const std::string& compressed,
                                                    uint64_t max_decoded);

// What a mutated archive holds by the oracle's reading.
struct Reference {
  std::vector<OracleEntry> entries;
  // The mutated bytes read whole. Otherwise only a declared frame size was
  // changed, which a decoder that trusts it cannot read past: the entries
  // are the unchanged input's, which a reader may fail to reach but must
  // never read otherwise.
  bool whole = true;
};
std::optional<Reference> Judge(const Mutated& archive, const std::string& input,
                               uint64_t max_decoded);

}  // namespace qarvfuzz

#endif  // QARV_FUZZ_ARCHIVE_ORACLE_H_
