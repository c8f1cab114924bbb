// A quick look at a file a host merely shows: whether it is an archive this
// plug-in reads, judged from its first few KiB alone, so that looking costs
// the same for any file, in memory that nothing in the file can raise: the
// part read and a decoder of its first tar block (plugin/archive/zstd's
// StreamPrefix), about 13 KiB of stack, nothing from the heap, whatever window
// the file's frames declare.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_SNIFF_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_SNIFF_H_

#include <cstddef>

#include "plugin/io/byte_io.h"

namespace qarvtc {

// At most this much of the file is read.
constexpr size_t kSniffBytes = size_t{4} << 10;

// True when the input starts with zstd frames whose first decoded block is a
// tar header or the tar end, and also when those frames go on past
// kSniffBytes before their first block is decoded (a zstd stream whose tar
// cannot be seen from there; opening it tells). False for anything else, and
// for a read error.
bool LooksLikeArchive(ByteInput& in);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_SNIFF_H_
