// Writing the archive stream as zstd frames that the caller opens and closes,
// each ending with its content checksum, through byte_io.h, so that files and
// memory serve alike.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_WRITER_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "plugin/io/byte_io.h"
#include "plugin/archive/zstd/compression_settings.h"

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

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_ZSTD_WRITER_H_
