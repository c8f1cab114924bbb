/*
 * Compresses and decodes whole zstd frames on pools of threads. For encoding, the caller's thread
 * fills a ring of slots, hands them to CompressCrew and writes each slot out before filling it
 * again, so output keeps the input's order though workers finish in any order. For decoding, jobs
 * pass through FrameDecoder's queue and the reader waits for the one it needs. In both, a mutex
 * guards the queue, the stopping flag and the done flags, with one condition for new work and one
 * for finished work.
 */
#include "plugin/archive/zstd/frame_workers.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include "plugin/archive/zstd/stored_frame.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "plugin/platform/sync.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// The memory one frame takes on its way: its data and its compressed form.
constexpr size_t kSlotBytes = static_cast<size_t>(kMaxFrameSize) + ZSTD_COMPRESSBOUND(kMaxFrameSize);

// How many workers fit the encoder's share at this level, as much of it as
// is free now: each holds a context and a frame, and one frame more is read
// while they work.
int BudgetedEncodeWorkers(int level) {
  const size_t context = ZSTD_estimateCCtxSize_usingCParams(DataFrameParams(level));
  const size_t free = std::min(kWriteShare, Uncharged());
  // One slot is set aside for the frame being read, and the rest is shared out: room for a slot
  // plus three pairs of slot and context gives 3. The comparison keeps the unsigned subtraction
  // from wrapping.
  const size_t fit = free > kSlotBytes ? (free - kSlotBytes) / (kSlotBytes + context) : 0;
  // At least 1 even when nothing fits: Compress then works on the caller's thread, and a failed
  // Reserve gives E_NO_MEMORY.
  return static_cast<int>(std::max<size_t>(1, std::min<size_t>(fit, 64)));
}

// Fills the slot's input with the next `want` bytes.
int FillSlot(ByteReader& data, CompressSlot& slot, size_t want, int short_rc) {
  // Asks for a full frame whatever `want` is, so a slot used again needs no larger buffer.
  if (!slot.in.Reserve(static_cast<size_t>(kMaxFrameSize))) return E_NO_MEMORY;
  slot.in_size = 0;
  while (slot.in_size < want) {
    size_t got = 0;
    if (int rc = data.ReadSome(slot.in.data() + slot.in_size, want - slot.in_size, &got)) return rc;
    if (got == 0) return short_rc;
    slot.in_size += got;
  }
  return 0;
}

}  // namespace

// Writes the fields without a lock, so the job must not be queued or in a worker's hands.
bool DecodeJob::Reset(uint64_t frame_offset, uint64_t frame_size, size_t compressed_max) {
  offset = frame_offset;
  size = frame_size;
  compressed_size = 0;
  taken = 0;
  rc = 0;
  done = false;
  return data.Reserve(static_cast<size_t>(frame_size)) && compressed.Reserve(compressed_max);
}

ZSTD_compressionParameters DataFrameParams(int level) {
  constexpr unsigned kLeastWindowLog = 22;
  ZSTD_compressionParameters params = ZSTD_getCParams(level, kMaxFrameSize, 0);
  params.windowLog = std::max(params.windowLog, kLeastWindowLog);
  return params;
}

CCtxPtr NewDataFrameEncoder(int level) {
  CCtxPtr c = NewEncoder(level);
  if (c && ZSTD_isError(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog,
                                               static_cast<int>(DataFrameParams(level).windowLog)))) {
    // An encoder that refused the window is dropped, so callers get either null or one fully set
    // up.
    c.reset();
  }
  return c;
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

int EncodeFailure(size_t zstd_result) {
  return ZSTD_getErrorCode(zstd_result) == ZSTD_error_memory_allocation ? E_NO_MEMORY : E_EWRITE;
}

int WorkerCount(int threads) {
  if (threads > 0) return threads;
  unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

int CompressSlot::Compress(ZSTD_CCtx* cctx) {
  if (!cctx) return E_NO_MEMORY;
  const size_t cap = ZSTD_compressBound(in_size);
  if (!out.Reserve(cap)) return E_NO_MEMORY;
  size_t r = ZSTD_compress2(cctx, out.data(), cap, in.data(), in_size);
  if (ZSTD_isError(r)) return EncodeFailure(r);
  // The rewritten header may change the frame's length, so out_size comes from here and not from
  // r; cap is the room it may grow into.
  out_size = DeclareStoredWindow(out.data(), r, cap);
  return 0;
}

CompressCrew::~CompressCrew() { Stop(); }

int CompressCrew::Start(int workers) {
  {
    std::lock_guard<Mutex> lock(mu_);
    stopping_ = false;
  }
  return pool_.Start(workers, [this] { Run(); });
}

void CompressCrew::Hand(CompressSlot* slot) {
  {
    std::lock_guard<Mutex> lock(mu_);
    // Cleared before the slot is queued: a value left from its earlier frame would let Wait return
    // at once.
    slot->done = false;
    queue_.push_back(slot);
  }
  work_.NotifyAll();
}

void CompressCrew::Wait(const CompressSlot& slot) {
  std::unique_lock<Mutex> lock(mu_);
  done_.Wait(lock, [&] { return slot.done; });
}

// A dropped slot is never marked done, so nothing may wait for it afterwards. The slots must
// outlive this call, as workers finish the ones they have taken.
void CompressCrew::Stop() {
  {
    std::lock_guard<Mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  work_.NotifyAll();
  pool_.Join();
}

void CompressCrew::Run() {
  CCtxPtr cctx = NewDataFrameEncoder(level_);
  // The worker that may not step aside goes on with a null encoder, for which Compress returns
  // E_NO_MEMORY; slots still become done and Wait does not hang.
  if (!cctx && pool_.StepAside()) return;
  for (;;) {
    CompressSlot* slot;
    {
      std::unique_lock<Mutex> lock(mu_);
      work_.Wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      slot = queue_.front();
      queue_.pop_front();
    }
    // Runs outside the lock, so that workers compress side by side; until done is set, the slot
    // belongs to this worker.
    const int rc = slot->Compress(cctx.get());
    {
      std::lock_guard<Mutex> lock(mu_);
      slot->rc = rc;
      slot->done = true;
    }
    done_.NotifyAll();
  }
}

FrameEncoder::FrameEncoder(ByteSink& out, const CompressionSettings& settings)
    : out_(out), settings_(settings) {}

int FrameEncoder::Compress(ByteReader& data, uint64_t size, int short_rc) {
  // Rounds up: kMaxFrameSize + 1 bytes make 2 frames, and a size of 0 makes none, so nothing is
  // written.
  const uint64_t frames = (size + kMaxFrameSize - 1) / kMaxFrameSize;
  const int workers = static_cast<int>(std::min<uint64_t>(
      std::min(WorkerCount(settings_.threads), BudgetedEncodeWorkers(settings_.level)), frames));
  auto frame_size = [&](uint64_t i) {
    return static_cast<size_t>(std::min(kMaxFrameSize, size - i * kMaxFrameSize));
  };

  if (workers <= 1) {
    CCtxPtr cctx = NewDataFrameEncoder(settings_.level);
    if (!cctx) return E_NO_MEMORY;
    CompressSlot slot;
    for (uint64_t i = 0; i < frames; ++i) {
      if (int rc = FillSlot(data, slot, frame_size(i), short_rc)) return rc;
      if (int rc = slot.Compress(cctx.get())) return rc;
      if (!out_.WriteAll(slot.out.data(), slot.out_size)) return E_EWRITE;
    }
    return 0;
  }

  // One slot more than workers: the next frame is read while they work.
  std::vector<CompressSlot> slots(static_cast<size_t>(workers) + 1);
  std::vector<bool> busy(slots.size());  // handed to a worker and not yet written
  // Declared after the slots, so an early return destroys the crew first, and its workers have
  // ended before the slots they point to go.
  CompressCrew crew(settings_.level);
  if (crew.Start(workers) == 0) return E_NO_MEMORY;
  auto write = [&](size_t index) {
    CompressSlot& slot = slots[index];
    crew.Wait(slot);
    busy[index] = false;
    if (slot.rc) return slot.rc;
    return out_.WriteAll(slot.out.data(), slot.out_size) ? 0 : E_EWRITE;
  };
  for (uint64_t i = 0; i < frames; ++i) {
    // With 3 workers there are 4 slots: frame 4 comes back to slot 0, where frame 0 must be
    // written first.
    const size_t index = static_cast<size_t>(i % slots.size());
    // The slot's earlier frame is the oldest one still out: its turn to be
    // written has come.
    if (busy[index]) {
      if (int rc = write(index)) return rc;
    }
    if (int rc = FillSlot(data, slots[index], frame_size(i), short_rc)) return rc;
    busy[index] = true;
    crew.Hand(&slots[index]);
  }
  // Writes what is still out, oldest first. With 10 frames and 4 slots it starts at frame 6, as
  // frames 0 to 5 were written when their slots were used again.
  for (uint64_t i = frames > slots.size() ? frames - slots.size() : 0; i < frames; ++i) {
    const size_t index = static_cast<size_t>(i % slots.size());
    if (busy[index]) {
      if (int rc = write(index)) return rc;
    }
  }
  return 0;
}

FrameDecoder::FrameDecoder(int workers) { pool_.Start(workers, [this] { Run(); }); }

FrameDecoder::~FrameDecoder() {
  {
    std::lock_guard<Mutex> lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  work_.NotifyAll();
  pool_.Join();
}

void FrameDecoder::Submit(std::shared_ptr<DecodeJob> job) {
  {
    std::lock_guard<Mutex> lock(mu_);
    queue_.push_back(std::move(job));
  }
  // Without workers the job is decoded when it is waited for.
  if (pool_.size() > 0) work_.NotifyAll();
}

namespace {

// Sets rc only on failure: success keeps the 0 from Reset. A frame that decodes to more than
// job.size fails inside zstd, one that decodes to less is caught by the comparison.
void DecodeOne(ZSTD_DCtx* dctx, DecodeJob& job) {
  if (!dctx) {
    job.rc = E_NO_MEMORY;
    return;
  }
  size_t r = ZSTD_decompressDCtx(dctx, job.data.data(), static_cast<size_t>(job.size),
                                 job.compressed.data(), job.compressed_size);
  if (ZSTD_isError(r)) {
    job.rc = DecodeFailure(r);
  } else if (r != job.size) {
    job.rc = E_BAD_DATA;
  }
}

}  // namespace

void FrameDecoder::Wait(const DecodeJob& job) {
  std::unique_lock<Mutex> lock(mu_);
  if (pool_.size() == 0) {
    // Decodes the jobs queued before this one, and this one, here.
    while (!job.done && !queue_.empty()) {
      // This reference keeps the job alive while the lock is released for decoding.
      std::shared_ptr<DecodeJob> next = queue_.front();
      queue_.pop_front();
      lock.unlock();
      DecoderPtr dctx = NewDecoder();
      DecodeOne(dctx.get(), *next);
      lock.lock();
      next->done = true;
    }
    return;
  }
  done_.Wait(lock, [&] { return job.done; });
}

void FrameDecoder::Run() {
  // A worker without a decoder stays: DecodeOne gives each job it takes E_NO_MEMORY, and the job
  // still becomes done.
  DecoderPtr dctx = NewDecoder();
  for (;;) {
    std::shared_ptr<DecodeJob> job;
    {
      std::unique_lock<Mutex> lock(mu_);
      work_.Wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    DecodeOne(dctx.get(), *job);
    {
      std::lock_guard<Mutex> lock(mu_);
      // Set under the lock, so a waiter cannot miss it between testing the flag and going to
      // sleep.
      job->done = true;
    }
    done_.NotifyAll();
  }
}

}  // namespace qarvtc
