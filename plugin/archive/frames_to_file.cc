#include "plugin/archive/frames_to_file.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "plugin/archive/frame_workers.h"
#include "plugin/archive/memory_budget.h"
#include "plugin/archive/tar_header.h"
#include "plugin/archive/zstd_format.h"
#include "plugin/platform/sync.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Compressed bytes are read, and decoded bytes written, in pieces this large:
// small enough to stay in cache between the decoder and the file, large
// enough that writes at an offset are few (under Wine each costs a call to
// its server).
constexpr size_t kPiece = size_t{1} << 20;
// Written bytes are reported in steps of at most this.
constexpr uint64_t kReportStep = uint64_t{1} << 20;
// The most a decoder of one of these frames takes: its window is never larger
// than the frame.
constexpr size_t kDecoderMax = static_cast<size_t>(kMaxFrameSize) + (size_t{1} << 20);

// The state the workers share: which frame comes next, what was written, and
// the first failure.
class Crew {
 public:
  Crew(const std::wstring& archive, const std::vector<uint64_t>& bounds, uint64_t size,
       File& out)
      : archive_(archive), bounds_(bounds), size_(size), content_(PaddedSize(size)), out_(out) {}

  // Runs `workers` threads, or the work on this thread when none can start,
  // and reports what they write until they are done.
  int Run(int workers, const WrittenFn& written) {
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
      try {
        {
          std::lock_guard<Mutex> lock(mu_);
          ++running_;
        }
        threads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        std::lock_guard<Mutex> lock(mu_);
        --running_;
        break;
      }
    }
    if (threads.empty()) {
      running_ = 1;
      Work();
    }
    uint64_t reported = 0;
    int rc = 0;
    for (bool ended = false; !ended;) {
      uint64_t now;
      {
        std::unique_lock<Mutex> lock(mu_);
        cv_.Wait(lock, [&] { return running_ == 0 || written_ - reported >= kReportStep; });
        now = written_;
        ended = running_ == 0;
      }
      // In steps that each end at a multiple of kReportStep: the host hears
      // of every MiB on its own, however late this thread woke.
      while (reported < now) {
        const uint64_t next = std::min(now, (reported / kReportStep + 1) * kReportStep);
        if (rc == 0 && !written(next - reported)) {
          rc = E_EABORTED;
          Fail(E_EABORTED);
        }
        reported = next;
      }
    }
    for (std::thread& t : threads) t.join();
    return failure_;
  }

 private:
  void Fail(int rc) {
    std::lock_guard<Mutex> lock(mu_);
    if (failure_ == 0) failure_ = rc;
    stop_ = true;
  }

  void Work() {
    File archive;
    const bool opened = archive.OpenRead(archive_);
    DecoderPtr dctx = NewDecoder();
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kPiece]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kPiece]);
    for (;;) {
      size_t frame;
      {
        std::lock_guard<Mutex> lock(mu_);
        if (stop_ || next_ + 1 >= bounds_.size()) break;
        frame = next_++;
      }
      int rc = !opened                 ? E_EREAD
               : dctx && in && out ? DecodeFrame(archive, dctx.get(), in.get(), out.get(), frame)
                                   : E_NO_MEMORY;
      if (rc) {
        Fail(rc);
        break;
      }
    }
    {
      std::lock_guard<Mutex> lock(mu_);
      --running_;
    }
    cv_.NotifyAll();
  }

  int DecodeFrame(File& archive, ZSTD_DCtx* dctx, uint8_t* in, uint8_t* out, size_t frame) {
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    const uint64_t first = frame * kMaxFrameSize;
    if (first >= content_) return E_BAD_DATA;
    const uint64_t expected = std::min(kMaxFrameSize, content_ - first);
    uint64_t at = bounds_[frame];
    const uint64_t end = bounds_[frame + 1];
    uint64_t done = 0;     // decoded bytes of the frame
    uint64_t unsaid = 0;   // written and not yet added to written_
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
        if (int rc = Put(first + done, out, dst.pos, &unsaid)) return rc;
        done += dst.pos;
        if (stop_) return 0;
      }
      // A frame that ends before its bound has bytes after it that belong to no
      // frame of the entry.
      if (left == 0 && (src.pos < src.size || at < end)) return E_BAD_DATA;
    }
    if (left != 0 || done != expected) return E_BAD_DATA;
    Said(&unsaid, 0);
    return 0;
  }

  // Writes the part of n decoded bytes at `offset` in the content that lies
  // within the file.
  int Put(uint64_t offset, const uint8_t* p, size_t n, uint64_t* unsaid) {
    if (offset >= size_ || n == 0) return 0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (!out_.WriteAt(offset, p, k)) return E_EWRITE;
    *unsaid += k;
    Said(unsaid, kReportStep);
    return 0;
  }

  // Adds what was written to written_ once it reaches `step`.
  void Said(uint64_t* unsaid, uint64_t step) {
    if (*unsaid == 0 || *unsaid < step) return;
    {
      std::lock_guard<Mutex> lock(mu_);
      written_ += *unsaid;
    }
    *unsaid = 0;
    cv_.NotifyAll();
  }

  const std::wstring& archive_;
  const std::vector<uint64_t>& bounds_;
  const uint64_t size_;
  const uint64_t content_;
  File& out_;

  // The system's slim lock on Windows: each hand-over through the standard
  // ones costs a call to Wine's server.
  Mutex mu_;
  CondVar cv_;
  size_t next_ = 0;
  int running_ = 0;
  uint64_t written_ = 0;
  int failure_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace

int DecodeFramesToFile(const std::wstring& archive, const std::vector<uint64_t>& bounds,
                       uint64_t size, File& out, int workers, const WrittenFn& written) {
  // Frames that do not cover the content leave some of it unwritten.
  const uint64_t needed = (PaddedSize(size) + kMaxFrameSize - 1) / kMaxFrameSize;
  if (bounds.size() < 2 || bounds.size() - 1 != needed) return E_BAD_DATA;
  const size_t frames = bounds.size() - 1;
  const size_t fit = std::max<size_t>(1, kReadShare / kDecoderMax);
  const int n = static_cast<int>(
      std::max<size_t>(1, std::min({static_cast<size_t>(std::max(workers, 1)), fit, frames})));
  Crew crew(archive, bounds, size, out);
  return crew.Run(n, written);
}

}  // namespace qarvtc
