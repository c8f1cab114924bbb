// Whole zstd frames on worker threads, so that large data uses every core:
// FrameEncoder cuts a run of data into independent frames of bounded size and
// compresses them side by side, writing them in order; FrameDecoder decodes
// frames handed to it side by side, each whole and checked, for a reader to
// take in order. Memory stays bounded: a few frames are in flight at a time.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_FRAME_WORKERS_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_FRAME_WORKERS_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "plugin/io/byte_io.h"
#include "plugin/archive/zstd/compression_settings.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/work/worker_pool.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "plugin/platform/sync.h"

namespace qarvtc {

// Large data goes into frames of at most this many bytes. Each frame starts
// afresh, which lets frames be compressed, decoded and copied on their own.
constexpr uint64_t kMaxFrameSize = uint64_t{16} << 20;

// The encoder's parameters for a data frame at this level: the level's own,
// with a window of at least 4 MiB. Each frame starts with an empty window;
// a wider one inside the frame wins back what those fresh starts cost
// (about 1.3% in size at level 3 on a tar of text), at no cost in speed.
ZSTD_compressionParameters DataFrameParams(int level);
// An encoder for data frames at this level (see NewEncoder).
CCtxPtr NewDataFrameEncoder(int level);

// The number of workers to use: `threads` when set, else one per core.
int WorkerCount(int threads);

// The WCX code for a zstd decoding error: E_NO_MEMORY; E_NOT_SUPPORTED for a
// frame that needs a larger window than the decoder allows (sound data this
// reader does not take on, not damage); E_BAD_DATA for the rest.
int DecodeFailure(size_t zstd_result);
// The WCX code for a zstd encoding error: E_NO_MEMORY, else E_EWRITE.
int EncodeFailure(size_t zstd_result);

// One data frame on its way: its content filled by the caller's thread,
// compressed by a worker (or the caller's thread), written by the caller's
// thread. A slot is used again for a later frame, buffers and all.
struct CompressSlot {
  BudgetBuffer in;
  size_t in_size = 0;
  BudgetBuffer out;
  size_t out_size = 0;
  int rc = 0;
  bool done = false;  // compressed by a worker

  // Compresses the content into one frame that declares its content size
  // and ends with its checksum, with an encoder from NewDataFrameEncoder:
  // 0, E_NO_MEMORY (none for a null encoder), E_EWRITE.
  int Compress(ZSTD_CCtx* cctx);
};

// Workers that compress the slots handed to them, each with an encoder of
// its own at one level. A worker without an encoder leaves the slots to the
// others (WorkerPool::StepAside); the last one fails them for want of memory.
class CompressCrew {
 public:
  explicit CompressCrew(int level) : level_(level) {}
  // Stop.
  ~CompressCrew();
  CompressCrew(const CompressCrew&) = delete;
  CompressCrew& operator=(const CompressCrew&) = delete;

  // Starts up to `workers` of them: how many started.
  int Start(int workers);
  // Queues a slot for the next free worker.
  void Hand(CompressSlot* slot);
  // Waits until the slot is compressed.
  void Wait(const CompressSlot& slot);
  // Drops the slots not yet taken and waits for the workers.
  void Stop();
  size_t workers() const { return pool_.size(); }

 private:
  void Run();

  const int level_;
  Mutex mu_;
  CondVar work_;
  CondVar done_;
  std::deque<CompressSlot*> queue_;
  bool stopping_ = false;
  WorkerPool pool_;
};

// Results are WCX result codes.
class FrameEncoder {
 public:
  FrameEncoder(ByteSink& out, const CompressionSettings& settings);

  // Reads exactly `size` bytes from `data` and writes them to the sink as
  // frames of kMaxFrameSize bytes (the last one shorter), each declaring its
  // content size and ending with its checksum. Short data gives `short_rc`.
  // E_EWRITE when the sink fails; E_NO_MEMORY.
  int Compress(ByteReader& data, uint64_t size, int short_rc);

 private:
  ByteSink& out_;
  const CompressionSettings settings_;
};

// One frame for FrameDecoder: its compressed bytes in, its decoded bytes out.
// A job is used again for a later frame, buffers and all, so that large
// frames do not cost fresh memory each time.
struct DecodeJob {
  uint64_t offset = 0;       // where the frame starts in its file
  uint64_t size = 0;         // its declared content size
  BudgetBuffer compressed;   // compressed_size bytes of the frame
  size_t compressed_size = 0;
  BudgetBuffer data;         // `size` bytes once done
  size_t taken = 0;          // of data, by the reader
  int rc = 0;                // 0, E_BAD_DATA, E_NOT_SUPPORTED, E_NO_MEMORY
  bool done = false;

  // Ready for another frame of this size at this offset, with room for up to
  // `compressed_max` compressed bytes: false when the budget has no room.
  bool Reset(uint64_t frame_offset, uint64_t frame_size, size_t compressed_max);
};

class FrameDecoder {
 public:
  // Frames ask for a window within the readers' cap (zstd_format.h).
  explicit FrameDecoder(int workers);
  // Waits for the workers; jobs not yet started are dropped.
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // Queues a frame to be decoded on the next free worker.
  void Submit(std::shared_ptr<DecodeJob> job);
  // Waits until the job is done.
  void Wait(const DecodeJob& job);

 private:
  void Run();

  Mutex mu_;
  CondVar work_;
  CondVar done_;
  std::deque<std::shared_ptr<DecodeJob>> queue_;
  bool stopping_ = false;
  WorkerPool pool_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_FRAME_WORKERS_H_
