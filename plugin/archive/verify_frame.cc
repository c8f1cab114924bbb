#include "plugin/archive/verify_frame.h"

#include <memory>
#include <new>

#include "plugin/archive/frame_workers.h"
#include "plugin/archive/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Input is read, and output discarded, in pieces this large.
constexpr size_t kVerifyInSize = size_t{1} << 20;
constexpr size_t kVerifyOutSize = ZSTD_BLOCKSIZE_MAX;

}  // namespace

int VerifyFrame(ByteInput& in, uint64_t offset, const std::atomic<bool>* cancel) {
  DecoderPtr dctx = NewDecoder();
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kVerifyInSize]);
  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[kVerifyOutSize]);
  if (!dctx || !input || !output) return E_NO_MEMORY;
  if (!in.Seek(offset)) return E_EREAD;
  ZSTD_inBuffer src{input.get(), 0, 0};
  bool eof = false;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return E_EABORTED;
    if (src.pos == src.size && !eof) {
      size_t got = 0;
      if (!in.ReadSome(input.get(), kVerifyInSize, &got)) return E_EREAD;
      src = {input.get(), got, 0};
      eof = got == 0;
    }
    // Once the input has ended, the decoder may still hand out output it
    // holds; when it has none left, the frame was cut short.
    ZSTD_outBuffer out{output.get(), kVerifyOutSize, 0};
    size_t r = ZSTD_decompressStream(dctx.get(), &out, &src);
    if (ZSTD_isError(r)) return DecodeFailure(r);
    if (r == 0) return 0;
    if (eof && out.pos == 0) return E_BAD_DATA;
  }
}

}  // namespace qarvtc
