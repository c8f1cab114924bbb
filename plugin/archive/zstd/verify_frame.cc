#include "plugin/archive/zstd/verify_frame.h"

#include <algorithm>
#include <memory>
#include <new>

#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Input is read, and what Skip passes over lands, in pieces this large.
constexpr size_t kInputPiece = size_t{1} << 20;
constexpr size_t kSkipPiece = ZSTD_BLOCKSIZE_MAX;

}  // namespace

struct FrameContent::Impl {
  ByteInput& in;
  const std::atomic<bool>* cancel;
  DecoderPtr dctx;
  std::unique_ptr<uint8_t[]> input;
  std::unique_ptr<uint8_t[]> scratch;  // what Skip passes over lands here
  ZSTD_inBuffer src{nullptr, 0, 0};
  bool eof = false;      // the input had no more bytes
  bool ended = false;    // the frame decoded whole: nothing more to hand out
  bool ran_out = false;  // a read asked for more than the frame held
  int error = 0;         // the first failure; every later call reports it
  // The size the frame declares, read from its first input, and what it
  // decoded to: libzstd lets a frame whose last block is empty end short of
  // it.
  bool first_input = true;
  uint64_t declared = ZSTD_CONTENTSIZE_UNKNOWN;
  uint64_t decoded = 0;

  Impl(ByteInput& input_, const std::atomic<bool>* cancel_) : in(input_), cancel(cancel_) {}

  int Fail(int rc) {
    if (error == 0) error = rc;
    return error;
  }

  // Between 1 and n decoded bytes into dst; E_END_ARCHIVE at the frame's end.
  int Decode(void* dst, size_t n, size_t* got) {
    *got = 0;
    if (error) return error;
    if (ended) {
      ran_out = true;
      return E_END_ARCHIVE;
    }
    for (;;) {
      if (cancel && cancel->load(std::memory_order_relaxed)) return Fail(E_EABORTED);
      if (src.pos == src.size && !eof) {
        size_t read = 0;
        if (int rc = in.ReadSome(input.get(), kInputPiece, &read)) return Fail(rc);
        src = {input.get(), read, 0};
        eof = read == 0;
        if (first_input) declared = DeclaredSize(input.get(), read);
        first_input = false;
      }
      // Once the input has ended, the decoder may still hand out output it
      // holds; when it has none left, the frame was cut short.
      ZSTD_outBuffer out{dst, n, 0};
      size_t r = ZSTD_decompressStream(dctx.get(), &out, &src);
      if (ZSTD_isError(r)) return Fail(DecodeFailure(r));
      decoded += out.pos;
      ended = r == 0;
      if (ended && declared != ZSTD_CONTENTSIZE_UNKNOWN && decoded != declared) return Fail(E_BAD_DATA);
      if (out.pos > 0) {
        *got = out.pos;
        return 0;
      }
      if (ended) {
        ran_out = true;
        return E_END_ARCHIVE;
      }
      if (eof) return Fail(E_BAD_DATA);
    }
  }
};

FrameContent::FrameContent(ByteInput& in, uint64_t offset, const std::atomic<bool>* cancel)
    : impl_(std::make_unique<Impl>(in, cancel)) {
  Impl& f = *impl_;
  f.dctx = NewDecoder();
  f.input.reset(new (std::nothrow) uint8_t[kInputPiece]);
  if (!f.dctx || !f.input) {
    f.Fail(E_NO_MEMORY);
  } else if (!in.Seek(offset)) {
    f.Fail(E_EREAD);
  }
}

FrameContent::~FrameContent() = default;

int FrameContent::ReadSome(void* buf, size_t n, size_t* got) {
  *got = 0;
  const int rc = n == 0 ? 0 : impl_->Decode(buf, n, got);
  if (rc == E_END_ARCHIVE) *got = 0;
  return rc == E_END_ARCHIVE ? 0 : rc;
}

int FrameContent::Read(void* buf, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(buf);
  for (size_t done = 0; done < n;) {
    size_t got = 0;
    int rc = impl_->Decode(p + done, n - done, &got);
    if (rc == E_END_ARCHIVE && done > 0) return E_BAD_DATA;
    if (rc) return rc;
    done += got;
  }
  return 0;
}

int FrameContent::Skip(uint64_t n) {
  Impl& f = *impl_;
  if (n > 0 && !f.scratch) {
    f.scratch.reset(new (std::nothrow) uint8_t[kSkipPiece]);
    if (!f.scratch) return f.Fail(E_NO_MEMORY);
  }
  for (bool started = false; n > 0; started = true) {
    size_t got = 0;
    int rc = f.Decode(f.scratch.get(), static_cast<size_t>(std::min<uint64_t>(n, kSkipPiece)), &got);
    if (rc == E_END_ARCHIVE && started) return E_BAD_DATA;
    if (rc) return rc;
    n -= got;
  }
  return 0;
}

bool FrameContent::ran_out() const { return impl_->ran_out; }

int VerifyFrame(ByteInput& in, uint64_t offset, const std::atomic<bool>* cancel) {
  FrameContent content(in, offset, cancel);
  for (;;) {
    int rc = content.Skip(kSkipPiece);
    if (rc != 0) return content.ran_out() ? 0 : rc;
  }
}

}  // namespace qarvtc
