// One zstd frame on its own, apart from any reader: its decoded content, and
// a check that it decodes whole and its checksum matches.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_VERIFY_FRAME_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_VERIFY_FRAME_H_

#include <atomic>
#include <cstdint>

#include <memory>

#include "plugin/io/byte_io.h"
#include "plugin/io/byte_source.h"

namespace qarvtc {

// The decoded content of the one frame that starts at offset, with a decoder
// of its own and the readers' window cap: safe on another thread than any
// ZstdReader, over an input of its own. Reads that reach the frame's end give
// E_END_ARCHIVE (at their start) or E_BAD_DATA (in their middle), once the
// frame decoded whole and its checksum, when it has one, matched. A damaged
// or cut frame gives E_BAD_DATA, one whose window is too large
// E_NOT_SUPPORTED; then E_EREAD, E_NO_MEMORY, and E_EABORTED once *cancel is
// true (looked at between pieces of input). A skippable frame has no content.
class FrameContent : public ByteSource {
 public:
  FrameContent(ByteInput& in, uint64_t offset, const std::atomic<bool>* cancel = nullptr);
  ~FrameContent() override;
  FrameContent(const FrameContent&) = delete;
  FrameContent& operator=(const FrameContent&) = delete;

  int Read(void* buf, size_t n) override;
  int ReadSome(void* buf, size_t n, size_t* got) override;
  int Skip(uint64_t n) override;
  // True once a read came up short because the frame had ended whole.
  bool ran_out() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes the one frame that starts at offset to its end, discarding the
// output (see FrameContent). 0 when the frame decodes whole and its checksum
// (when it has one) matches, and for a skippable frame; E_BAD_DATA when it is
// damaged, cut short or no frame; E_NOT_SUPPORTED when its window is too
// large; E_EREAD; E_NO_MEMORY; E_EABORTED once *cancel is true.
int VerifyFrame(ByteInput& in, uint64_t offset, const std::atomic<bool>* cancel = nullptr);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_VERIFY_FRAME_H_
