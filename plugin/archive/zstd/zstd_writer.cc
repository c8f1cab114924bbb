#include "plugin/archive/zstd/zstd_writer.h"

#include <zstd_errors.h>

#include <new>

#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Compressed output collects here and goes to the file in pieces this large.
constexpr size_t kOutBufferSize = size_t{256} << 10;

int CompressError(size_t r) {
  return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? E_NO_MEMORY : E_EWRITE;
}

}  // namespace

struct ZstdWriter::Impl {
  ByteSink& out;
  CCtxPtr cctx;
  std::unique_ptr<uint8_t[]> buf;
  size_t used = 0;  // bytes of buf waiting to be written
  bool in_frame = false;
  int error = 0;  // the first failure; every later call reports it

  explicit Impl(ByteSink& sink) : out(sink) {}

  int Fail(int rc) {
    if (error == 0) error = rc;
    return error;
  }

  int WriteOut() {
    if (used > 0 && !out.WriteAll(buf.get(), used)) return Fail(E_EWRITE);
    used = 0;
    return 0;
  }

  // Runs the compressor over `data` with the given directive until it has
  // taken all the input (and, for ZSTD_e_end, written the whole frame).
  int Compress(const void* data, size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, n, 0};
    for (;;) {
      // Keep room for a whole compressed block so zstd writes straight here.
      if (kOutBufferSize - used < ZSTD_CStreamOutSize()) {
        if (int rc = WriteOut()) return rc;
      }
      ZSTD_outBuffer o{buf.get(), kOutBufferSize, used};
      size_t r = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
      used = o.pos;
      if (ZSTD_isError(r)) return Fail(CompressError(r));
      if (mode == ZSTD_e_end ? r == 0 : in.pos == in.size) return 0;
    }
  }
};

ZstdWriter::ZstdWriter(ByteSink& out, const CompressionSettings& settings)
    : impl_(std::make_unique<Impl>(out)) {
  Impl& w = *impl_;
  w.cctx = NewEncoder(settings.level);
  w.buf.reset(new (std::nothrow) uint8_t[kOutBufferSize]);
  if (!w.cctx || !w.buf) w.Fail(E_NO_MEMORY);
}

ZstdWriter::~ZstdWriter() = default;

int ZstdWriter::BeginFrame(uint64_t content_size) {
  Impl& w = *impl_;
  if (w.error) return w.error;
  if (int rc = EndFrame()) return rc;
  ZSTD_CCtx* c = w.cctx.get();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_only);
  if (content_size != kUnknownSize) {
    size_t r = ZSTD_CCtx_setPledgedSrcSize(c, content_size);
    if (ZSTD_isError(r)) return w.Fail(CompressError(r));
  }
  w.in_frame = true;
  return 0;
}

int ZstdWriter::Write(const void* data, size_t n) {
  Impl& w = *impl_;
  if (w.error) return w.error;
  if (!w.in_frame) {
    if (int rc = BeginFrame()) return rc;
  }
  return n == 0 ? 0 : w.Compress(data, n, ZSTD_e_continue);
}

int ZstdWriter::EndFrame() {
  Impl& w = *impl_;
  if (w.error) return w.error;
  if (!w.in_frame) return 0;
  w.in_frame = false;
  if (int rc = w.Compress(nullptr, 0, ZSTD_e_end)) return rc;
  return w.WriteOut();
}

}  // namespace qarvtc
