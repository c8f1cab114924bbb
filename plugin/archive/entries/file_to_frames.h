// Compressing a large file into its entry's data frames side by side on
// workers: each worker takes the next frame, reads its part of the file in
// pieces at their offsets, compresses each piece as it comes
// into the frame's compressed form and, once every earlier frame is written,
// writes that to the archive. The encoder stores what it cannot shrink in
// raw blocks; a frame of raw blocks only declares a window of one block
// (stored_frame.h). No
// frame's data is held whole anywhere, so memory follows the number of
// workers, not the file's size, and the reading is shared out as the
// compressing is.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_FILE_TO_FRAMES_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_FILE_TO_FRAMES_H_

#include <cstddef>
#include <cstdint>

#include "plugin/io/byte_io.h"
#include "plugin/archive/zstd/compression_settings.h"
#include "plugin/archive/work/work_crew.h"
#include "plugin/platform/file.h"

namespace qarvtc {

// Compresses the `size` bytes of the open `file`, then
// zeros up to `total`, into frames of kMaxFrameSize bytes of content (the
// last one shorter), each declaring its content size and ending with its
// checksum, written to `out` in order. Up to WorkerCount(settings.threads)
// frames at once, fewer when the budget's memory free now holds fewer
// encoders; a worker that cannot get its memory leaves its frames to the
// others, and E_NO_MEMORY comes only when none can work. `read`
// hears of the file's bytes read as the work goes on, on the caller's
// thread (as WorkCrew::Run reports).
//
// Results are WCX result codes: E_EREAD when the file cannot be read or is
// not `size` bytes long at the end (another program changed it); E_EWRITE
// when `out` fails; E_NO_MEMORY; E_EABORTED when `read` said stop. The first
// failure stops every worker and is the one returned.
int EncodeFileToFrames(File& file, uint64_t size, uint64_t total, ByteSink& out,
                       const CompressionSettings& settings, const DoneFn& read);

// The memory one worker takes at this level: its zstd context and a frame's
// compressed form.
size_t EncoderBytes(int level);
// How many such workers fit the writers' share of the memory budget (at
// least one): EncodeFileToFrames runs no more than that at once.
size_t BudgetedEncoders(int level);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_FILE_TO_FRAMES_H_
