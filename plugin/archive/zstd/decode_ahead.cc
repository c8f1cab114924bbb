#include "plugin/archive/zstd/decode_ahead.h"

#include <algorithm>
#include <cstring>

#include "plugin/archive/zstd/frame_walk.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Frames that declare a content size in this range go ahead (the frames of
// large entries): smaller ones are not worth a hand-off, larger ones are
// decoded as a stream, in memory that does not follow their size.
constexpr uint64_t kAheadMin = uint64_t{1} << 20;
constexpr uint64_t kAheadMax = kMaxFrameSize;
// What a job for the largest frame holds: its data and its compressed bytes.
constexpr size_t kJobMax = static_cast<size_t>(kAheadMax) + ZSTD_COMPRESSBOUND(kAheadMax);

// Walks a frame's blocks over the input, copying what it passes into a job
// until the job is full.
class TakingCursor : public BlockCursor {
 public:
  TakingCursor(CompressedInput& in, DecodeJob* job) : in_(in), job_(job) {}
  bool overflowed() const { return overflowed_; }

  int Peek(uint8_t* p, size_t n, size_t* got) override { return in_.Peek(p, n, got); }
  int Pass(uint64_t n) override {
    if (n > job_->compressed.capacity() - job_->compressed_size) {
      overflowed_ = true;
      return E_NO_MEMORY;
    }
    if (int rc = in_.CopyOut(static_cast<size_t>(n), job_->compressed.data() + job_->compressed_size)) {
      return rc;
    }
    job_->compressed_size += static_cast<size_t>(n);
    return 0;
  }

 private:
  CompressedInput& in_;
  DecodeJob* job_;
  bool overflowed_ = false;
};

}  // namespace

DecodeAhead::DecodeAhead(CompressedInput& in, int workers)
    : in_(in), depth_(std::min(workers, static_cast<int>(kReadShare / kJobMax))) {}

bool DecodeAhead::NextGoesAhead(uint64_t* size) {
  if (depth_ < 2 || in_.Ensure(ZSTD_FRAMEHEADERSIZE_MAX) != 0) return false;
  if (in_.position() == streamed_) return false;
  ZSTD_frameHeader fh;
  if (ZSTD_getFrameHeader(&fh, in_.data(), in_.buffered()) != 0 || !Walkable(fh)) return false;
  *size = fh.frameContentSize;
  return *size >= kAheadMin && *size <= kAheadMax;
}

int DecodeAhead::TakeFrame(DecodeJob* job) {
  ZSTD_frameHeader fh;
  ZSTD_getFrameHeader(&fh, in_.data(), in_.buffered());
  TakingCursor cursor(in_, job);
  int rc = cursor.Pass(fh.headerSize);
  if (rc == 0) rc = WalkBlocks(fh, cursor);
  if (rc != 0 && cursor.overflowed()) {
    streamed_ = job->offset;
    return in_.StartAt(job->offset);
  }
  return rc;
}

void DecodeAhead::TopUp() {
  uint64_t size = 0;
  while (ahead_.size() < static_cast<size_t>(depth_) && error_ == 0 && NextGoesAhead(&size)) {
    if (!decoder_) decoder_ = std::make_unique<FrameDecoder>(depth_);
    std::shared_ptr<DecodeJob> job;
    if (spare_.empty()) {
      job = std::make_shared<DecodeJob>();
    } else {
      job = std::move(spare_.back());
      spare_.pop_back();
    }
    const uint64_t offset = in_.position();
    // No room in the budget: the frame is decoded as a stream.
    if (!job->Reset(offset, size, ZSTD_compressBound(static_cast<size_t>(size)))) {
      spare_.push_back(std::move(job));
      streamed_ = offset;
      return;
    }
    if (int rc = TakeFrame(job.get())) {
      error_ = rc;
      return;
    }
    if (streamed_ == offset) {
      spare_.push_back(std::move(job));
      return;
    }
    decoder_->Submit(job);
    ahead_.push_back(std::move(job));
  }
}

int DecodeAhead::Take(void* dst, size_t n, size_t* got) {
  DecodeJob& job = *ahead_.front();
  decoder_->Wait(job);
  if (job.rc == E_BAD_DATA && job.taken == 0) {
    // A frame that fails whole is given back to the stream decoder, which
    // hands out what comes before the damage as the frame holds it: the
    // failure then comes where it lies (at an entry's data, say), not at the
    // frame's first byte.
    const uint64_t offset = job.offset;
    Clear();
    streamed_ = offset;
    *got = 0;
    return in_.StartAt(offset);
  }
  if (job.rc) return job.rc;
  size_t k = static_cast<size_t>(std::min<uint64_t>(n, job.size - job.taken));
  if (dst) std::memcpy(dst, job.data.data() + job.taken, k);
  job.taken += k;
  *got = k;
  if (job.taken == job.size) {
    spare_.push_back(std::move(ahead_.front()));
    ahead_.pop_front();
    TopUp();
  }
  return 0;
}

void DecodeAhead::Clear() {
  // Jobs a worker may still be decoding are dropped, not reused.
  ahead_.clear();
  error_ = 0;
  streamed_ = UINT64_MAX;
}

}  // namespace qarvtc
