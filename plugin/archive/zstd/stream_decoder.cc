#include "plugin/archive/zstd/stream_decoder.h"

#include "plugin/archive/zstd/frame_workers.h"
#include "wcx_results.h"

namespace qarvtc {

StreamDecoder::StreamDecoder(CompressedInput& in) : in_(in), dctx_(NewDecoder()) {}

int StreamDecoder::status() const { return dctx_ ? 0 : E_NO_MEMORY; }

int StreamDecoder::Decode(void* dst, size_t n, size_t* got) {
  *got = 0;
  for (;;) {
    if (in_.buffered() == 0 && at_boundary_) {
      if (int rc = in_.Fill()) return rc;
      if (in_.buffered() == 0) return E_END_ARCHIVE;
    }
    if (at_boundary_) {
      if (int rc = in_.Ensure(ZSTD_FRAMEHEADERSIZE_MAX)) return rc;
      frame_size_ = DeclaredSize(in_.data(), in_.buffered());
      frame_done_ = 0;
    }
    // With no input left the call still hands out output the decoder holds.
    const uint64_t before = in_.position();
    ZSTD_inBuffer src{in_.data(), in_.buffered(), 0};
    ZSTD_outBuffer out{dst, n, 0};
    size_t r = ZSTD_decompressStream(dctx_.get(), &out, &src);
    in_.Take(src.pos);
    if (ZSTD_isError(r)) return DecodeFailure(r);
    frame_done_ += out.pos;
    if (r == 0) {
      if (!AsDeclared()) return E_BAD_DATA;
      at_boundary_ = true;
    } else if (src.pos > 0 || out.pos > 0) {
      if (at_boundary_) frame_start_ = before;
      at_boundary_ = false;
    }
    if (out.pos > 0) {
      *got = out.pos;
      return 0;
    }
    if (in_.buffered() == 0 && !at_boundary_) {
      if (int rc = in_.Fill()) return rc;
      if (in_.buffered() == 0) return E_BAD_DATA;
    }
  }
}

// The decoder is given no room for output, so data of the frame still to
// come stays for the next Decode.
int StreamDecoder::FinishFrameIfDone() {
  while (!at_boundary_) {
    if (in_.buffered() == 0) {
      if (int rc = in_.Fill()) return rc;
      if (in_.buffered() == 0) return E_BAD_DATA;
    }
    uint8_t none;
    ZSTD_inBuffer src{in_.data(), in_.buffered(), 0};
    ZSTD_outBuffer out{&none, 0, 0};
    size_t r = ZSTD_decompressStream(dctx_.get(), &out, &src);
    in_.Take(src.pos);
    if (ZSTD_isError(r)) return DecodeFailure(r);
    if (r == 0) {
      if (!AsDeclared()) return E_BAD_DATA;
      at_boundary_ = true;
    } else if (in_.buffered() > 0) {
      return 0;  // waiting for room to put output in: the frame goes on
    }
  }
  return 0;
}

// libzstd lets a frame whose last block is empty end short of its declared
// size: the frame ends as it declares, or it is damaged.
bool StreamDecoder::AsDeclared() const {
  return frame_size_ == ZSTD_CONTENTSIZE_UNKNOWN || frame_done_ == frame_size_;
}

void StreamDecoder::Restart() {
  ZSTD_DCtx_reset(dctx_.get(), ZSTD_reset_session_only);
  at_boundary_ = true;
  frame_size_ = frame_done_ = 0;
}

std::optional<uint64_t> StreamDecoder::FrameBytesLeft() const {
  if (at_boundary_) return 0;
  if (frame_size_ == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  return frame_size_ > frame_done_ ? frame_size_ - frame_done_ : 0;
}

}  // namespace qarvtc
