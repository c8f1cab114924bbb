#include "plugin/archive/frame_workers.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>
#include <system_error>

#include "wcx_results.h"

namespace qarvtc {

namespace {

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxDeleter>;

CCtxPtr NewEncoder(int level) {
  CCtxPtr c(ZSTD_createCCtx());
  if (!c) return c;
  size_t r = ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 1);
  if (ZSTD_isError(r)) c.reset();
  return c;
}

// One frame on its way: read by the caller's thread, compressed by a worker,
// written by the caller's thread.
struct EncodeSlot {
  std::unique_ptr<uint8_t[]> in;
  size_t in_size = 0;
  std::unique_ptr<uint8_t[]> out;
  size_t out_size = 0;
  int rc = 0;
  bool busy = false;  // handed to a worker and not yet written
  bool done = false;  // the worker has finished it
};

int CompressSlot(ZSTD_CCtx* cctx, EncodeSlot& slot) {
  const size_t cap = ZSTD_compressBound(static_cast<size_t>(kMaxFrameSize));
  if (!slot.out) slot.out.reset(new (std::nothrow) uint8_t[cap]);
  if (!slot.out) return E_NO_MEMORY;
  size_t r = ZSTD_compress2(cctx, slot.out.get(), cap, slot.in.get(), slot.in_size);
  if (ZSTD_isError(r)) {
    return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? E_NO_MEMORY : E_EWRITE;
  }
  slot.out_size = r;
  return 0;
}

// Fills the slot's input with the next `want` bytes.
int FillSlot(const FrameEncoder::ReadFn& read, EncodeSlot& slot, size_t want, int short_rc) {
  if (!slot.in) slot.in.reset(new (std::nothrow) uint8_t[static_cast<size_t>(kMaxFrameSize)]);
  if (!slot.in) return E_NO_MEMORY;
  slot.in_size = 0;
  while (slot.in_size < want) {
    size_t got = 0;
    if (int rc = read(slot.in.get() + slot.in_size, want - slot.in_size, &got)) return rc;
    if (got == 0) return short_rc;
    slot.in_size += got;
  }
  return 0;
}

// The workers of one Compress call: each takes the next slot handed to it.
class EncodeCrew {
 public:
  EncodeCrew(std::vector<EncodeSlot>& slots, int level) : slots_(slots), level_(level) {}
  ~EncodeCrew() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // False when no thread could be started.
  bool Start(int workers) {
    for (int i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return !threads_.empty();
  }

  void Hand(size_t index) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      slots_[index].busy = true;
      slots_[index].done = false;
      queue_.push_back(index);
    }
    work_.notify_one();
  }

  void WaitFor(size_t index) {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [&] { return slots_[index].done; });
  }

 private:
  void Run() {
    CCtxPtr cctx = NewEncoder(level_);
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mu_);
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        index = queue_.front();
        queue_.pop_front();
      }
      int rc = cctx ? CompressSlot(cctx.get(), slots_[index]) : E_NO_MEMORY;
      {
        std::lock_guard<std::mutex> lock(mu_);
        slots_[index].rc = rc;
        slots_[index].done = true;
      }
      done_.notify_all();
    }
  }

  std::vector<EncodeSlot>& slots_;
  const int level_;
  std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<size_t> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

void DecodeJob::Reset(uint64_t frame_offset, uint64_t frame_size) {
  offset = frame_offset;
  size = frame_size;
  compressed.clear();
  taken = 0;
  rc = 0;
  done = false;
}

int DecodeFailure(size_t zstd_result) {
  switch (ZSTD_getErrorCode(zstd_result)) {
    case ZSTD_error_memory_allocation:
      return E_NO_MEMORY;
    case ZSTD_error_frameParameter_windowTooLarge:
      return E_NOT_SUPPORTED;
    default:
      return E_BAD_DATA;
  }
}

int WorkerCount(int threads) {
  if (threads > 0) return threads;
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

FrameEncoder::FrameEncoder(ByteSink& out, const CompressionSettings& settings)
    : out_(out), settings_(settings) {}

int FrameEncoder::Compress(const ReadFn& read, uint64_t size, int short_rc) {
  const uint64_t frames = (size + kMaxFrameSize - 1) / kMaxFrameSize;
  const int workers = static_cast<int>(std::min<uint64_t>(WorkerCount(settings_.threads), frames));
  auto frame_size = [&](uint64_t i) {
    return static_cast<size_t>(std::min(kMaxFrameSize, size - i * kMaxFrameSize));
  };

  if (workers <= 1) {
    CCtxPtr cctx = NewEncoder(settings_.level);
    if (!cctx) return E_NO_MEMORY;
    EncodeSlot slot;
    for (uint64_t i = 0; i < frames; ++i) {
      if (int rc = FillSlot(read, slot, frame_size(i), short_rc)) return rc;
      if (int rc = CompressSlot(cctx.get(), slot)) return rc;
      if (!out_.WriteAll(slot.out.get(), slot.out_size)) return E_EWRITE;
    }
    return 0;
  }

  // One slot more than workers: the next frame is read while they work.
  std::vector<EncodeSlot> slots(static_cast<size_t>(workers) + 1);
  EncodeCrew crew(slots, settings_.level);
  if (!crew.Start(workers)) return E_NO_MEMORY;
  auto write = [&](size_t index) {
    crew.WaitFor(index);
    EncodeSlot& slot = slots[index];
    slot.busy = false;
    if (slot.rc) return slot.rc;
    return out_.WriteAll(slot.out.get(), slot.out_size) ? 0 : E_EWRITE;
  };
  for (uint64_t i = 0; i < frames; ++i) {
    const size_t index = static_cast<size_t>(i % slots.size());
    // The slot's earlier frame is the oldest one still out: its turn to be
    // written has come.
    if (slots[index].busy) {
      if (int rc = write(index)) return rc;
    }
    if (int rc = FillSlot(read, slots[index], frame_size(i), short_rc)) return rc;
    crew.Hand(index);
  }
  for (uint64_t i = frames > slots.size() ? frames - slots.size() : 0; i < frames; ++i) {
    const size_t index = static_cast<size_t>(i % slots.size());
    if (slots[index].busy) {
      if (int rc = write(index)) return rc;
    }
  }
  return 0;
}

FrameDecoder::FrameDecoder(int workers, int window_log_max) : window_log_max_(window_log_max) {
  for (int i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

FrameDecoder::~FrameDecoder() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FrameDecoder::Submit(std::shared_ptr<DecodeJob> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(job));
  }
  // Without workers the job is decoded when it is waited for.
  if (!threads_.empty()) work_.notify_one();
}

namespace {

void DecodeOne(ZSTD_DCtx* dctx, DecodeJob& job) {
  if (job.capacity < job.size) {
    job.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(job.size)]);
    job.capacity = job.data ? static_cast<size_t>(job.size) : 0;
  }
  if (!dctx || !job.data) {
    job.rc = E_NO_MEMORY;
    return;
  }
  size_t r = ZSTD_decompressDCtx(dctx, job.data.get(), static_cast<size_t>(job.size),
                                 job.compressed.data(), job.compressed.size());
  if (ZSTD_isError(r)) {
    job.rc = DecodeFailure(r);
  } else if (r != job.size) {
    job.rc = E_BAD_DATA;
  }
}

}  // namespace

void FrameDecoder::Wait(const DecodeJob& job) {
  std::unique_lock<std::mutex> lock(mu_);
  if (threads_.empty()) {
    // Decodes the jobs queued before this one, and this one, here.
    while (!job.done && !queue_.empty()) {
      std::shared_ptr<DecodeJob> next = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
      DecodeOne(dctx.get(), *next);
      lock.lock();
      next->done = true;
    }
    return;
  }
  done_.wait(lock, [&] { return job.done; });
}

void FrameDecoder::Run() {
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx(ZSTD_createDCtx());
  if (dctx) ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, window_log_max_);
  for (;;) {
    std::shared_ptr<DecodeJob> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    DecodeOne(dctx.get(), *job);
    {
      std::lock_guard<std::mutex> lock(mu_);
      job->done = true;
    }
    done_.notify_all();
  }
}

}  // namespace qarvtc
