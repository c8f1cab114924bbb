// zstd framing of the archive stream: a writer that compresses into frames the
// caller opens and closes (content checksums on), and a reader that decodes
// them as a ByteSource and passes over whole frames without decoding them
// when a skip covers them.
#ifndef QARV_PLUGIN_ZSTD_STREAM_H_
#define QARV_PLUGIN_ZSTD_STREAM_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/byte_source.h"
#include "plugin/win_file.h"

namespace qarvtc {

struct CompressionSettings {
  int level = 3;    // 1 to 19
  int threads = 0;  // worker threads; 0: as many as the machine has cores
};

// Results are WCX result codes (0, E_EWRITE, E_NO_MEMORY).
class ZstdWriter {
 public:
  ZstdWriter(File& out, const CompressionSettings& settings);
  ~ZstdWriter();
  ZstdWriter(const ZstdWriter&) = delete;
  ZstdWriter& operator=(const ZstdWriter&) = delete;

  // Starts a frame; content_size, when known, is written in the frame header
  // (which lets a reader skip the frame). Frames under 1 MiB run on the
  // calling thread; larger ones, and those of unknown size that reach 1 MiB,
  // run on the worker threads when their first MiB compresses by at least 3%
  // (data that does not compress goes faster on one thread). A frame still
  // open is ended first.
  static constexpr uint64_t kUnknownSize = ~0ull;
  int BeginFrame(uint64_t content_size = kUnknownSize);
  // Compresses bytes into the current frame (one is begun when none is open).
  int Write(const void* data, size_t n);
  // Ends the current frame, writing its checksum, and hands all compressed
  // output to the file (output is otherwise collected in a 2 MiB buffer).
  // Nothing when none is open. After a failure every call returns it again.
  int EndFrame();
  // Whether the current frame (or the last one, once ended) runs on the
  // worker threads; decided once its first MiB, or all of it, was written.
  bool threaded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ZstdReader : public ByteSource {
 public:
  // Decodes the file from its current position. Memory stays bounded whatever
  // the input claims (window sizes are capped).
  explicit ZstdReader(File& in);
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ZSTD_STREAM_H_
