// GNU tar's extensions to ustar as the reader takes them: long names and
// link targets in 'L' and 'K' blocks, and sparse files, whether an 'S'
// header carries the map (with its extension blocks) or GNU sparse pax
// records do (versions 0.0 and 0.1 in the records, 1.0 at the start of the
// data).
#ifndef QARV_PLUGIN_ARCHIVE_TAR_GNU_EXTENSIONS_H_
#define QARV_PLUGIN_ARCHIVE_TAR_GNU_EXTENSIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/archive/tar/pax_records.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/io/byte_source.h"

namespace qarvtc {

// The name an 'L' or 'K' block's data gives, up to its first NUL, into
// *name: false when it is longer than a name may be.
bool SetLongName(std::string_view data, std::optional<std::string>* name);

// Checks a sparse map against the file's real size and the bytes the archive
// stores for it: stretches in order, not overlapping, inside the file, adding
// up to the stored bytes. Stretches of no bytes are then dropped.
bool SettleSparseMap(std::vector<SparseSegment>* map, uint64_t real_size, uint64_t stored_size);

// The map of a GNU 'S' header and of the extension blocks that follow it
// while their flags say so; the extension blocks go to *raw.
int ReadOldSparseMap(ByteSource& source, const unsigned char* header, std::string* raw,
                     std::vector<SparseSegment>* map, uint64_t* real_size);

// Turns a regular file into the sparse file that GNU sparse pax records
// describe. entry->stored_size is the size from the header on entry.
int ApplyPaxSparse(ByteSource& source, const PaxOverrides& pax, TarEntry* entry);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_TAR_GNU_EXTENSIONS_H_
