#include "plugin/archive/decode_ahead.h"

#include <algorithm>
#include <cstring>

#include "plugin/archive/frame_walk.h"
#include "plugin/archive/zstd_format.h"

namespace qarvtc {
namespace {

// Frames that declare a content size in this range go ahead (the frames of
// large entries): smaller ones are not worth a hand-off, larger ones would
// take too much memory at once.
constexpr uint64_t kAheadMin = uint64_t{1} << 20;
constexpr uint64_t kAheadMax = 2 * kMaxFrameSize;

// Walks a frame's blocks over the input, appending what it passes to a job.
class TakingCursor : public BlockCursor {
 public:
  TakingCursor(CompressedInput& in, std::vector<uint8_t>* out) : in_(in), out_(out) {}
  int Peek(uint8_t* p, size_t n, size_t* got) override { return in_.Peek(p, n, got); }
  int Pass(uint64_t n) override { return in_.Append(n, out_); }

 private:
  CompressedInput& in_;
  std::vector<uint8_t>* out_;
};

}  // namespace

DecodeAhead::DecodeAhead(CompressedInput& in, int workers) : in_(in), workers_(workers) {}

bool DecodeAhead::NextGoesAhead(uint64_t* size) {
  if (workers_ < 2 || in_.Ensure(ZSTD_FRAMEHEADERSIZE_MAX) != 0) return false;
  ZSTD_frameHeader fh;
  if (ZSTD_getFrameHeader(&fh, in_.data(), in_.buffered()) != 0 || !Walkable(fh)) return false;
  *size = fh.frameContentSize;
  return *size >= kAheadMin && *size <= kAheadMax;
}

int DecodeAhead::TakeFrame(DecodeJob* job) {
  // Room for the frame at once: growing in steps would copy it again.
  job->compressed.reserve(ZSTD_compressBound(static_cast<size_t>(job->size)));
  ZSTD_frameHeader fh;
  ZSTD_getFrameHeader(&fh, in_.data(), in_.buffered());
  TakingCursor cursor(in_, &job->compressed);
  if (int rc = cursor.Pass(fh.headerSize)) return rc;
  return WalkBlocks(fh, cursor);
}

void DecodeAhead::TopUp() {
  uint64_t size = 0;
  while (ahead_.size() < static_cast<size_t>(workers_) && error_ == 0 && NextGoesAhead(&size)) {
    if (!decoder_) decoder_ = std::make_unique<FrameDecoder>(workers_, kWindowLogMax);
    std::shared_ptr<DecodeJob> job;
    if (spare_.empty()) {
      job = std::make_shared<DecodeJob>();
    } else {
      job = std::move(spare_.back());
      spare_.pop_back();
    }
    job->Reset(in_.position(), size);
    if (int rc = TakeFrame(job.get())) {
      error_ = rc;
      return;
    }
    decoder_->Submit(job);
    ahead_.push_back(std::move(job));
  }
}

int DecodeAhead::Take(void* dst, size_t n, size_t* got) {
  DecodeJob& job = *ahead_.front();
  decoder_->Wait(job);
  if (job.rc) return job.rc;
  size_t k = static_cast<size_t>(std::min<uint64_t>(n, job.size - job.taken));
  if (dst) std::memcpy(dst, job.data.get() + job.taken, k);
  job.taken += k;
  *got = k;
  if (job.taken == job.size) {
    spare_.push_back(std::move(ahead_.front()));
    ahead_.pop_front();
    if (dst) TopUp();
  }
  return 0;
}

void DecodeAhead::Clear() {
  // Jobs a worker may still be decoding are dropped, not reused.
  ahead_.clear();
  error_ = 0;
}

}  // namespace qarvtc
