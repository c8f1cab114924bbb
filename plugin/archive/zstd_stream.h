// zstd framing of the archive stream: a writer that compresses into frames the
// caller opens and closes (content checksums on), a reader that decodes them
// as a ByteSource and passes over whole frames without decoding them when a
// skip covers them, and a check of one frame on its own. They read and write
// through byte_io.h, so files and memory serve alike.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "plugin/archive/byte_io.h"
#include "plugin/archive/byte_source.h"
#include "plugin/wcx/settings.h"

namespace qarvtc {

// Results are WCX result codes (0, E_EWRITE, E_NO_MEMORY).
class ZstdWriter {
 public:
  ZstdWriter(ByteSink& out, const CompressionSettings& settings);
  ~ZstdWriter();
  ZstdWriter(const ZstdWriter&) = delete;
  ZstdWriter& operator=(const ZstdWriter&) = delete;

  // Starts a frame; content_size, when known, is written in the frame header
  // (which lets a reader skip the frame). The frame is compressed on the
  // calling thread: this writer serves small frames (large data goes through
  // FrameEncoder). A frame still open is ended first.
  static constexpr uint64_t kUnknownSize = ~0ull;
  int BeginFrame(uint64_t content_size = kUnknownSize);
  // Compresses bytes into the current frame (one is begun when none is open).
  int Write(const void* data, size_t n);
  // Ends the current frame, writing its checksum, and hands all compressed
  // output to the sink (output is otherwise collected in a 2 MiB buffer).
  // Nothing when none is open. After a failure every call returns it again.
  int EndFrame();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Frames whose window is larger than the reader allocates (128 MiB) give
// E_NOT_SUPPORTED: they are not damaged, only beyond this reader.
class ZstdReader : public ByteSource {
 public:
  // Decodes the input from offset on. Memory stays bounded whatever the input
  // claims (window sizes are capped).
  explicit ZstdReader(ByteInput& in, uint64_t offset = 0);
  ~ZstdReader() override;
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  // Checks that the input starts like a zstd frame (the magic number of a
  // frame or of a skippable frame), without consuming anything a later Read
  // would need.
  bool LooksLikeZstd();

  int Read(void* buf, size_t n) override;
  int ReadSome(void* buf, size_t n, size_t* got) override;
  // Whole frames that lie inside the skipped range and declare their content
  // size are passed over by walking their block headers; the rest is decoded.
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
  // True when the frame being read was already decoded whole, on a worker,
  // and passed its check: nothing of it is left to trust.
  bool FrameChecked() const;
  // Goes on from offset, which is where a frame starts, dropping whatever
  // was decoded or taken before (a way to pass over frames already measured).
  int JumpTo(uint64_t offset);
  // True when the decoder holds nothing of a frame: every frame it took was
  // decoded to its end and its checksum checked. Frames that Skip passed over
  // by their block headers were not taken (VerifyFrame checks those). False
  // after a failure.
  bool AtFrameBoundary() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Walks the frames that start at offset by their frame and block headers
// alone, reading nothing else, until their declared content sizes add up to
// `content`: *end gets the offset just past the last of them. 0 when they add
// up exactly; E_BAD_DATA when a frame declares no size, is skippable, needs a
// dictionary or too large a window, has a damaged block structure, runs past
// the end of the input, or the sizes go past `content`; E_EREAD.
int WalkFrames(ByteInput& in, uint64_t offset, uint64_t content, uint64_t* end);

// Decodes the one frame that starts at offset to its end, discarding the
// output, with a decoder of its own and the reader's window cap: safe on
// another thread than any ZstdReader, over an input of its own. 0 when the
// frame decodes whole and its checksum (when it has one) matches, and for a
// skippable frame; E_BAD_DATA when it is damaged, cut short or no frame;
// E_NOT_SUPPORTED when its window is too large; E_EREAD; E_NO_MEMORY;
// E_EABORTED once *cancel is true (looked at between pieces of input).
int VerifyFrame(ByteInput& in, uint64_t offset, const std::atomic<bool>* cancel = nullptr);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_STREAM_H_
