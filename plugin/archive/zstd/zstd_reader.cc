#include "plugin/archive/zstd/zstd_reader.h"

#include <algorithm>
#include <new>

#include "plugin/archive/zstd/compressed_input.h"
#include "plugin/archive/zstd/decode_ahead.h"
#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/zstd/stream_decoder.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Decoded bytes that a skip cannot pass over land here.
constexpr size_t kScratchSize = size_t{64} << 10;

}  // namespace

// Three parts take from one input, and the reader decides which one serves:
// - While `ahead` holds frames, it serves, and `stream` stands at a boundary
//   untouched: the input is past the frames held.
// - When `ahead` is empty and `stream` stands at a boundary, the next frame
//   is offered to `ahead` first (a read does so; a skip first passes what it
//   can by headers, as that reads nothing).
// - Otherwise `stream` serves, to the end of its frame.
// - A failure that `ahead` keeps is reported once its frames are read.
// - `error` keeps the first failure of any part (the end of the input is no
//   failure): every later call reports it, and the parts' state then means
//   nothing.
struct ZstdReader::Impl {
  CompressedInput in;
  StreamDecoder stream;
  DecodeAhead ahead;
  std::unique_ptr<uint8_t[]> scratch;
  int error = 0;

  Impl(ByteInput& input, int threads) : in(input), stream(in), ahead(in, WorkerCount(threads)) {}

  int Fail(int rc) {
    if (error == 0) error = rc;
    return error;
  }
  // Keeps rc when it is a failure.
  int Keep(int rc) { return rc == 0 || rc == E_END_ARCHIVE ? rc : Fail(rc); }

  int Decode(void* dst, size_t n, size_t* got) {
    *got = 0;
    if (error) return error;
    if (n == 0) return 0;
    if (ahead.holds_none() && stream.at_boundary() && ahead.error() == 0) ahead.TopUp();
    if (!ahead.holds_none()) {
      const int rc = Keep(ahead.Take(dst, n, got));
      // Nothing taken: the frame was given back to the stream decoder.
      if (rc != 0 || *got > 0) return rc;
    }
    if (ahead.error()) return Fail(ahead.error());
    return Keep(stream.Decode(dst, n, got));
  }

  // Reads exactly n bytes.
  int ReadExact(void* dst, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
      size_t got = 0;
      int rc = Decode(p + done, n - done, &got);
      if (rc == E_END_ARCHIVE && done > 0) return Fail(E_BAD_DATA);
      if (rc) return rc;
      done += got;
    }
    return 0;
  }

  int FinishFrameIfDone() {
    if (error) return error;
    if (!ahead.holds_none()) return 0;  // a frame ahead is being read: it goes on
    return Keep(stream.FinishFrameIfDone());
  }

  int Skip(uint64_t n) {
    if (error) return error;
    bool started = false;  // some of the n bytes are behind us
    while (n > 0) {
      // Frames decoded ahead first: the input stands after them. Decoding
      // below may take more frames ahead.
      if (!ahead.holds_none()) {
        size_t got = 0;
        if (int rc = ahead.Take(nullptr, static_cast<size_t>(std::min<uint64_t>(n, SIZE_MAX)),
                                &got)) {
          return Fail(rc);
        }
        n -= got;
        started = started || got > 0;
        continue;
      }
      if (ahead.error()) return Fail(ahead.error());
      if (!scratch) {
        scratch.reset(new (std::nothrow) uint8_t[kScratchSize]);
        if (!scratch) return Fail(E_NO_MEMORY);
      }
      size_t got = 0;
      int rc = Decode(scratch.get(), static_cast<size_t>(std::min<uint64_t>(n, kScratchSize)), &got);
      if (rc == E_END_ARCHIVE && started) return Fail(E_BAD_DATA);
      if (rc) return rc;
      n -= got;
      started = true;
    }
    return 0;
  }
};

ZstdReader::ZstdReader(ByteInput& in, uint64_t offset, int threads)
    : impl_(std::make_unique<Impl>(in, threads)) {
  Impl& r = *impl_;
  if (int rc = r.stream.status()) {
    r.Fail(rc);
    return;
  }
  r.Keep(r.in.StartAt(offset));
}

ZstdReader::~ZstdReader() = default;

bool ZstdReader::LooksLikeZstd() {
  Impl& r = *impl_;
  if (r.error || !r.stream.at_boundary()) return false;
  if (r.Keep(r.in.Ensure(4)) != 0 || r.in.buffered() < 4) return false;
  return IsZstdMagic(r.in.data());
}

int ZstdReader::Read(void* buf, size_t n) { return impl_->ReadExact(buf, n); }

int ZstdReader::ReadSome(void* buf, size_t n, size_t* got) {
  const int rc = impl_->Decode(buf, n, got);
  if (rc == E_END_ARCHIVE) *got = 0;
  return rc == E_END_ARCHIVE ? 0 : rc;
}

int ZstdReader::Skip(uint64_t n) { return impl_->Skip(n); }

int ZstdReader::VerifyFrameEnd() { return impl_->FinishFrameIfDone(); }

uint64_t ZstdReader::InputPosition() const {
  const Impl& r = *impl_;
  return r.ahead.holds_none() ? r.in.position() : r.ahead.current().offset;
}

uint64_t ZstdReader::FrameStart() const {
  const Impl& r = *impl_;
  if (!r.ahead.holds_none()) return r.ahead.current().offset;
  return r.stream.at_boundary() ? r.in.position() : r.stream.frame_start();
}

std::optional<uint64_t> ZstdReader::FrameBytesLeft() const {
  const Impl& r = *impl_;
  if (!r.ahead.holds_none()) {
    const DecodeJob& job = r.ahead.current();
    return job.taken == 0 ? 0 : job.size - job.taken;
  }
  return r.stream.FrameBytesLeft();
}

bool ZstdReader::AtFrameBoundary() const {
  const Impl& r = *impl_;
  if (r.error) return false;
  return r.ahead.holds_none() ? r.stream.at_boundary() : r.ahead.current().taken == 0;
}

uint64_t ZstdReader::FrameBytesRead() const {
  const Impl& r = *impl_;
  return r.ahead.holds_none() ? r.stream.FrameBytesRead() : r.ahead.current().taken;
}

bool ZstdReader::FrameChecked() const {
  const Impl& r = *impl_;
  if (r.error != 0 || r.ahead.holds_none() || r.ahead.current().taken == 0) return false;
  const DecodeJob& job = r.ahead.current();
  ZSTD_frameHeader fh;
  return ZSTD_getFrameHeader(&fh, job.compressed.data(), job.compressed_size) == 0 &&
         fh.checksumFlag;
}

bool ZstdReader::CopyHeld(uint64_t offset, void* dst, size_t n) const {
  return impl_->in.CopyHeld(offset, dst, n);
}

int ZstdReader::JumpTo(uint64_t offset) {
  Impl& r = *impl_;
  if (r.error) return r.error;
  r.ahead.Clear();
  r.stream.Restart();
  return r.Keep(r.in.StartAt(offset));
}

}  // namespace qarvtc
