// A quick look at a file a host merely shows: whether it is an archive this
// plug-in reads, judged from the first tar block its zstd frames decode to
// (plugin/archive/zstd's stream_head.h), whatever size their first block
// has, in memory that nothing in the file can raise: libzstd's context and
// one block, charged to the budget while it looks, whatever window the
// frames declare.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_SNIFF_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_SNIFF_H_

#include "plugin/io/byte_io.h"

namespace qarvtc {

// True when the input starts with zstd frames whose first decoded tar block
// is a tar header or the tar end, and also when those frames read past
// kHeadReadLimit bytes before a tar block is decoded (only frames of empty
// blocks, or many small ones, do; opening the file tells). False for anything
// else: no zstd magic, damage or a frame the reader refuses before that
// block, a stream that ends short of it, a read error, no memory.
bool LooksLikeArchive(ByteInput& in);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_SNIFF_H_
