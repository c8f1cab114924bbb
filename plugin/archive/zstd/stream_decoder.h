// Decoding zstd frames one after another as a stream, in pieces of the
// caller's size, from a CompressedInput: the way every frame can be read
// whatever it declares, in memory bounded by the window cap.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_DECODER_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "plugin/archive/zstd/compressed_input.h"
#include "plugin/archive/zstd/zstd_format.h"

namespace qarvtc {

// Results are WCX result codes. After a failure its state means nothing: the
// caller stops using it (ZstdReader keeps the failure and reports it again).
class StreamDecoder {
 public:
  explicit StreamDecoder(CompressedInput& in);

  // E_NO_MEMORY when there was no memory for the decoder.
  int status() const;

  // One step of decoding: between 1 and n (> 0) bytes into dst. E_END_ARCHIVE
  // when the input ends at a frame boundary; E_BAD_DATA when it ends inside
  // a frame; the decoder's verdict on damaged or unsupported frames.
  int Decode(void* dst, size_t n, size_t* got);
  // When everything of the current frame has been handed out, takes the
  // frame's end (its checksum, which is checked), so that the decoder stands
  // at a boundary. With data of the frame still to come, nothing happens.
  int FinishFrameIfDone();
  // Drops whatever the decoder holds: the input now stands where a frame
  // starts (it was moved there, or a frame was passed over by its headers).
  void Restart();

  // True when the decoder holds nothing of a frame: the next frame starts at
  // the input's position().
  bool at_boundary() const { return at_boundary_; }
  // Where the frame the decoder holds began; meaningless at a boundary.
  uint64_t frame_start() const { return frame_start_; }
  // Decoded bytes of the frame it holds still to be handed out, when the
  // frame declares its size; 0 at a boundary.
  std::optional<uint64_t> FrameBytesLeft() const;
  // Decoded bytes of the frame it holds already handed out; 0 at a boundary.
  uint64_t FrameBytesRead() const { return at_boundary_ ? 0 : frame_done_; }

 private:
  // Whether the frame that just ended decoded to the size it declares.
  bool AsDeclared() const;

  CompressedInput& in_;
  DecoderPtr dctx_;
  // The decoder's state. at_boundary_ turns false once the decoder has taken
  // input or handed out output of a frame, and true again when it reports
  // the frame's end (checksum checked); frame_start_, frame_size_ and
  // frame_done_ describe the frame it holds while it is false.
  bool at_boundary_ = true;
  uint64_t frame_start_ = 0;
  uint64_t frame_size_ = 0;  // declared content size, or ZSTD_CONTENTSIZE_UNKNOWN
  uint64_t frame_done_ = 0;  // decoded bytes handed out
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_DECODER_H_
