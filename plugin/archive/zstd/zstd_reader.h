// Reading the archive stream's zstd frames as a ByteSource: frames of large
// entries are decoded whole on workers a few ahead (decode_ahead.h), the rest
// as a stream (stream_decoder.h). A skip decodes what it passes; only JumpTo
// passes over frames undecoded, where their sizes were proven (frame_walk.h).
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_READER_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "plugin/io/byte_io.h"
#include "plugin/io/byte_source.h"

namespace qarvtc {

// Frames whose window is larger than the reader allocates (128 MiB) give
// E_NOT_SUPPORTED: they are not damaged, only beyond this reader.
class ZstdReader : public ByteSource {
 public:
  // Decodes the input from offset on, with up to `threads` frames decoded
  // ahead on workers (0: one per core; the memory budget may allow fewer).
  // Memory stays within the budget whatever the input claims: window sizes
  // are capped, and frames too large to hold whole are decoded as a stream.
  explicit ZstdReader(ByteInput& in, uint64_t offset = 0, int threads = 0);
  ~ZstdReader() override;
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  // Checks that the input starts like a zstd frame (the magic number of a
  // frame or of a skippable frame), without consuming anything a later Read
  // would need.
  bool LooksLikeZstd();

  int Read(void* buf, size_t n) override;
  int ReadSome(void* buf, size_t n, size_t* got) override;
  // Decodes the skipped bytes, so that every frame passed is checked as it
  // ends: a size a frame header declares is never trusted without its
  // blocks.
  int Skip(uint64_t n) override;
  // When everything of the current frame has been read, decodes its end so
  // that its checksum is verified: E_BAD_DATA when it does not match. When the
  // frame has more data, nothing happens and 0 is returned.
  int VerifyFrameEnd();

  // The file offset of the next compressed byte the decoder has not taken
  // (what it has taken may still be held as output not yet read).
  uint64_t InputPosition() const;
  // The file offset where the frame being decoded began; at a frame
  // boundary, where the next frame will begin.
  uint64_t FrameStart() const;
  // How many decoded bytes of the frame being decoded are still to be read,
  // when its header declares its content size; nothing when it declares none.
  // 0 at a frame boundary.
  std::optional<uint64_t> FrameBytesLeft() const;
  // How many decoded bytes of the frame being read were handed out; 0 at a
  // frame boundary.
  uint64_t FrameBytesRead() const;
  // True when the frame being read was already decoded whole, on a worker,
  // and passed its checksum: nothing of it is left to trust. A frame without
  // a checksum proves less (see tar_frame_check.h).
  bool FrameChecked() const;
  // Goes on from offset, which is where a frame starts, dropping whatever
  // was decoded or taken before (a way to pass over frames already measured).
  int JumpTo(uint64_t offset);
  // Copies the n compressed bytes at file offset to dst when the reader
  // still holds them as read from the file (see CompressedInput::CopyHeld):
  // a walk over frames it has read costs no read of its own. False otherwise.
  bool CopyHeld(uint64_t offset, void* dst, size_t n) const;
  // True when the decoder holds nothing of a frame: every frame it took was
  // decoded to its end and its checksum checked. False after a failure.
  bool AtFrameBoundary() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_READER_H_
