// Decoding a large entry's own data frames straight into its file, side by
// side on workers: each worker takes the next frame, reads its compressed
// bytes in pieces, decodes them into a buffer that stays in cache and writes
// that at the frame's place in the file. No frame is held whole anywhere, so
// memory does not follow the frames' size and is not touched afresh for each
// frame; the caller's thread only reports progress.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_FRAMES_TO_FILE_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_FRAMES_TO_FILE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/archive/work/work_crew.h"
#include "plugin/platform/file.h"

namespace qarvtc {

// Decodes the frames of the open file `archive` (each worker reads it
// through a handle of its own, File::OpenSame) that start at bounds[i] and
// end at
// bounds[i + 1] (as ArchiveReader::DataFrames gives them): frame i holds
// kMaxFrameSize bytes of content from i * kMaxFrameSize on, the last one the
// rest of PaddedSize(size). The first `size` bytes of that content are
// written to `out` at their offset; the rest is the tar padding. Each frame
// must decode to exactly its share, pass its checksum and end at the next
// bound. Up to `workers` frames at once, fewer when the memory budget holds
// fewer decoders. `written` hears, on the caller's thread, of what was
// written as the work goes on, in steps of at most 1 MiB that each end at a
// whole MiB (or at the end), so every MiB is reported on its own even when
// the caller's thread wakes late.
//
// Results are WCX result codes: E_BAD_DATA when a frame is damaged or cut
// short, E_NOT_SUPPORTED, E_NO_MEMORY, E_EREAD, E_EWRITE; E_EABORTED when
// `written` said stop. The first failure stops every worker and is the one
// returned.
int DecodeFramesToFile(const File& archive, const std::vector<uint64_t>& bounds,
                       uint64_t size, File& out, int workers, const DoneFn& written);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_FRAMES_TO_FILE_H_
