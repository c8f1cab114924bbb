// The tar container: the header blocks of one entry (a ustar header, with a
// pax extended header before it where ustar cannot hold the entry), and
// reading them back from ustar, pax, GNU and bsdtar archives.
#ifndef QARV_PLUGIN_TAR_HEADER_H_
#define QARV_PLUGIN_TAR_HEADER_H_

#include <cstdint>
#include <string>

#include "plugin/byte_source.h"

namespace qarvtc {

constexpr size_t kTarBlock = 512;

enum class EntryType { kFile, kDirectory, kOther };

struct TarEntry {
  std::string name;  // UTF-8, components separated by '/', no trailing '/'
  EntryType type = EntryType::kFile;
  uint64_t size = 0;       // bytes of data that follow the header (0 for directories)
  int64_t mtime = 0;       // seconds since 1970-01-01 UTC
  uint32_t mtime_nsec = 0; // sub-second part, in nanoseconds
  uint32_t mode = 0644;    // permission bits
};

// The bytes of the data plus the zero padding that completes its last block.
inline uint64_t PaddedSize(uint64_t size) { return (size + kTarBlock - 1) / kTarBlock * kTarBlock; }

// The header blocks of an entry: a pax 'x' header with its records when the
// name is longer than ustar holds or not ASCII, the size is 8 GiB or more, or
// the time has a sub-second part; then the ustar header. A multiple of 512
// bytes.
std::string EncodeHeader(const TarEntry& entry);

// Whether a 512-byte block is a tar header: "ustar" magic (POSIX or GNU) and
// a checksum that matches. Tells a tar stream from other data.
bool LooksLikeTarHeader(const char* block512);

// The end of an archive: two zero blocks.
std::string EncodeEnd();

// Reads the next entry's header, with any pax ('x', 'g') or GNU long-name
// ('L', 'K') blocks before it, and leaves the source at the entry's data.
// Returns 0 with *entry filled; E_END_ARCHIVE at a zero block or at a clean end
// of input; E_BAD_ARCHIVE for a damaged header (bad checksum, bad numbers,
// absurd pax records, input ending inside a header); E_EREAD on a read error.
// Entries of other types than files and directories come back as kOther, with
// their size set so that the caller can skip their data.
int ReadHeader(ByteSource& source, TarEntry* entry);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_TAR_HEADER_H_
