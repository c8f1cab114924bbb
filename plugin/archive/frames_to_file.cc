#include "plugin/archive/frames_to_file.h"

#include <algorithm>
#include <memory>
#include <new>

#include "plugin/archive/frame_workers.h"
#include "plugin/archive/memory_budget.h"
#include "plugin/archive/tar_header.h"
#include "plugin/archive/work_crew.h"
#include "plugin/archive/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Compressed bytes are read, and decoded bytes written, in pieces this large:
// small enough to stay in cache between the decoder and the file, large
// enough that writes at an offset are few (under Wine each costs a call to
// its server).
constexpr size_t kPiece = size_t{1} << 20;
// The most a decoder of one of these frames takes: its window is never larger
// than the frame.
constexpr size_t kDecoderMax = static_cast<size_t>(kMaxFrameSize) + (size_t{1} << 20);

// One decoding of an entry's frames: what every worker needs.
class FramesToFile {
 public:
  FramesToFile(const std::wstring& archive, const std::vector<uint64_t>& bounds, uint64_t size,
               File& out, WorkCrew& crew)
      : archive_(archive), bounds_(bounds), size_(size), content_(PaddedSize(size)), out_(out),
        crew_(crew) {}

  // A worker: takes the next frame until none is left or the crew stops.
  void Work() {
    File archive;
    const bool opened = archive.OpenRead(archive_);
    DecoderPtr dctx = NewDecoder();
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kPiece]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kPiece]);
    for (size_t frame; crew_.Claim(&frame);) {
      int rc = !opened                 ? E_EREAD
               : dctx && in && out ? DecodeFrame(archive, dctx.get(), in.get(), out.get(), frame)
                                   : E_NO_MEMORY;
      if (rc) {
        crew_.Fail(rc);
        return;
      }
    }
  }

 private:
  int DecodeFrame(File& archive, ZSTD_DCtx* dctx, uint8_t* in, uint8_t* out, size_t frame) {
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    const uint64_t first = frame * kMaxFrameSize;
    if (first >= content_) return E_BAD_DATA;
    const uint64_t expected = std::min(kMaxFrameSize, content_ - first);
    uint64_t at = bounds_[frame];
    const uint64_t end = bounds_[frame + 1];
    uint64_t done = 0;     // decoded bytes of the frame
    size_t left = 1;       // what the decoder still expects; 0 at the frame's end
    while (at < end && left != 0) {
      size_t got = 0;
      if (!archive.ReadAt(at, in, static_cast<size_t>(std::min<uint64_t>(kPiece, end - at)), &got)) {
        return E_EREAD;
      }
      if (got == 0) return E_BAD_DATA;  // the archive was cut short
      at += got;
      ZSTD_inBuffer src{in, got, 0};
      ZSTD_outBuffer dst{out, kPiece, kPiece};
      // Until this input is used up and the decoder holds nothing more.
      while (left != 0 && (src.pos < src.size || dst.pos == dst.size)) {
        dst.pos = 0;
        left = ZSTD_decompressStream(dctx, &dst, &src);
        if (ZSTD_isError(left)) return DecodeFailure(left);
        if (dst.pos > expected - done) return E_BAD_DATA;
        if (int rc = Put(first + done, out, dst.pos)) return rc;
        done += dst.pos;
        if (crew_.stopped()) return 0;
      }
      // A frame that ends before its bound has bytes after it that belong to no
      // frame of the entry.
      if (left == 0 && (src.pos < src.size || at < end)) return E_BAD_DATA;
    }
    if (left != 0 || done != expected) return E_BAD_DATA;
    return 0;
  }

  // Writes the part of n decoded bytes at `offset` in the content that lies
  // within the file.
  int Put(uint64_t offset, const uint8_t* p, size_t n) {
    if (offset >= size_ || n == 0) return 0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (!out_.WriteAt(offset, p, k)) return E_EWRITE;
    crew_.Finished(k);
    return 0;
  }

  const std::wstring& archive_;
  const std::vector<uint64_t>& bounds_;
  const uint64_t size_;
  const uint64_t content_;
  File& out_;
  WorkCrew& crew_;
};

}  // namespace

int DecodeFramesToFile(const std::wstring& archive, const std::vector<uint64_t>& bounds,
                       uint64_t size, File& out, int workers, const DoneFn& written) {
  // Frames that do not cover the content leave some of it unwritten.
  const uint64_t needed = (PaddedSize(size) + kMaxFrameSize - 1) / kMaxFrameSize;
  if (bounds.size() < 2 || bounds.size() - 1 != needed) return E_BAD_DATA;
  const size_t frames = bounds.size() - 1;
  const size_t fit = std::max<size_t>(1, kReadShare / kDecoderMax);
  const int n = static_cast<int>(
      std::max<size_t>(1, std::min({static_cast<size_t>(std::max(workers, 1)), fit, frames})));
  WorkCrew crew(frames);
  FramesToFile job(archive, bounds, size, out, crew);
  return crew.Run(n, [&job] { job.Work(); }, written);
}

}  // namespace qarvtc
