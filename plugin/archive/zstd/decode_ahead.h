// The frames of large entries decoded whole on worker threads, a few ahead of
// the reader, so that reading a large entry uses every core. The queue takes
// those frames' compressed bytes from the reader's CompressedInput and hands
// their decoded bytes out in file order. Its memory is charged to the budget
// (memory_budget.h): how many frames it holds follows from its share, and a
// frame it has no room for is left to the stream decoder.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_DECODE_AHEAD_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_DECODE_AHEAD_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "plugin/archive/zstd/compressed_input.h"
#include "plugin/archive/zstd/frame_workers.h"

namespace qarvtc {

// Results are WCX result codes.
//
// The rules of its state, which the reader around it keeps:
// - Frames are taken only while the reader's stream decoder stands at a
//   boundary, and that decoder is not used while the queue holds a frame: the
//   input then stands just after the last frame taken, and the front frame
//   is the one being read.
// - A frame that could not be taken (cut short, damaged block headers, a
//   read error) is not reported at once: error() keeps it, for the reader to
//   report once it has read every frame before it. Nothing more is taken
//   until Clear().
// - A frame that turns out larger than a job holds (more compressed bytes
//   than any encoder makes of its size) is given back: the input is moved to
//   its start again, and it is left to the stream decoder.
class DecodeAhead {
 public:
  // At most `workers` frames at once, fewer when the budget's share for them
  // holds fewer; with fewer than 2 workers nothing is ever taken ahead.
  DecodeAhead(CompressedInput& in, int workers);

  // Whether no frame is held ahead.
  bool holds_none() const { return ahead_.empty(); }
  // The frame being read; only when !holds_none().
  const DecodeJob& current() const { return *ahead_.front(); }
  // Why the frame after those held could not be taken; 0 when none failed.
  int error() const { return error_; }

  // Hands frames to the workers while there is room ahead and the next
  // frame is one for them. The stream decoder must stand at a boundary.
  void TopUp();
  // Up to n (> 0) bytes of the front frame, once decoded, into dst, or
  // passed over when dst is null; *got says how many. The frame's failure
  // when it did not decode, except damage found before any of it was taken:
  // then every frame held is dropped, the input moved back to that frame's
  // start and the frame left to the stream decoder, with 0 and *got == 0. A
  // frame read or passed over to its end makes room, which is filled at
  // once, keeping the workers busy: a walk that skips the data of many
  // entries in shared frames waits for no batch.
  int Take(void* dst, size_t n, size_t* got);
  // Drops every frame held and a failure kept: the input is to be moved.
  void Clear();

 private:
  // Whether the frame at the input is one to decode on a worker; *size gets
  // its declared content size.
  bool NextGoesAhead(uint64_t* size);
  // Moves the compressed bytes of the frame at the input into job.
  int TakeFrame(DecodeJob* job);

  CompressedInput& in_;
  const int depth_;
  std::unique_ptr<FrameDecoder> decoder_;  // started with the first frame
  std::deque<std::shared_ptr<DecodeJob>> ahead_;
  std::vector<std::shared_ptr<DecodeJob>> spare_;  // read to their end, for reuse
  int error_ = 0;
  // Where a frame given back to the stream decoder starts: it is not taken
  // again.
  uint64_t streamed_ = UINT64_MAX;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_DECODE_AHEAD_H_
