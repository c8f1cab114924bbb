#include "plugin/archive/entries/file_to_frames.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/zstd/stored_frame.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// The file is read, and compressed, in pieces this large: small enough to
// stay in cache between the read and the encoder.
constexpr size_t kPiece = size_t{1} << 20;

// The most one frame's compressed form takes.
constexpr size_t kFrameBound = ZSTD_COMPRESSBOUND(kMaxFrameSize);

// One compression of a file into frames: what every worker needs.
class FileToFrames {
 public:
  FileToFrames(File& file, uint64_t size, uint64_t total, ByteSink& out, int level, WorkCrew& crew)
      : file_(file), size_(size), total_(total), out_(out), level_(level), crew_(crew) {}

  // A worker: takes the next frame until none is left or the crew stops.
  // A worker that cannot get its memory gives back what it got and leaves
  // the frames to the others; the last one left tries again, as the others
  // gave back theirs, and fails only then.
  void Work() {
    CCtxPtr cctx;
    std::unique_ptr<uint8_t[]> in;
    BudgetBuffer frame;
    auto get = [&] {
      cctx = NewDataFrameEncoder(level_);
      in.reset(new (std::nothrow) uint8_t[kPiece]);
      if (cctx && in && frame.Reserve(kFrameBound)) return true;
      cctx.reset();
      in.reset();
      frame.Free();
      return false;
    };
    bool ready = get();
    if (!ready) {
      if (crew_.StepAside()) return;
      ready = get();
    }
    for (size_t index; crew_.Claim(&index);) {
      size_t frame_size = 0;
      int rc = ready ? EncodeFrame(cctx.get(), in.get(), frame.data(), index, &frame_size)
                     : E_NO_MEMORY;
      if (rc) {
        crew_.Fail(rc);
        return;
      }
      if (!crew_.WaitTurn(index)) return;
      if (!out_.WriteAll(frame.data(), frame_size)) {
        crew_.Fail(E_EWRITE);
        return;
      }
      crew_.HandedIn();
    }
  }

 private:
  // The file's bytes of one frame, read piece by piece into `in`.
  struct Reading {
    uint64_t first;        // where the frame starts in the content
    uint8_t* in;
    uint64_t counted = 0;  // of the frame's content, what was counted as read
  };

  // Frame `index` into `frame`, through the encoder. The encoder stores a
  // block raw wherever coding it would gain nothing (by the matches it finds
  // within the frame's window and the statistics of the bytes); a frame of
  // raw blocks only then declares the window raw blocks need.
  int EncodeFrame(ZSTD_CCtx* cctx, uint8_t* in, uint8_t* frame, size_t index, size_t* frame_size) {
    const uint64_t first = index * kMaxFrameSize;
    const uint64_t length = std::min(kMaxFrameSize, total_ - first);
    Reading reading{first, in};
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
    size_t r = ZSTD_CCtx_setPledgedSrcSize(cctx, length);
    if (ZSTD_isError(r)) return EncodeFailure(r);
    ZSTD_outBuffer dst{frame, kFrameBound, 0};
    for (uint64_t done = 0; done < length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, length - done));
      if (int rc = Read(reading, done, n)) return rc;
      done += n;
      const ZSTD_EndDirective mode = done == length ? ZSTD_e_end : ZSTD_e_continue;
      ZSTD_inBuffer src{reading.in, n, 0};
      do {
        r = ZSTD_compressStream2(cctx, &dst, &src, mode);
        if (ZSTD_isError(r)) return EncodeFailure(r);
        // The frame's bound leaves room for everything: a full buffer with
        // more to come would be a fault of the encoder.
        if (dst.pos == dst.size && (src.pos < src.size || r != 0)) return E_EWRITE;
      } while (src.pos < src.size || (mode == ZSTD_e_end && r != 0));
      if (crew_.stopped()) return 0;
    }
    *frame_size = DeclareStoredWindow(frame, dst.pos, kFrameBound);
    return 0;
  }

  // The n bytes of content from `at` in the frame, into reading.in: the
  // file's bytes there, and zeros past its end. Counts the file's bytes the
  // first time they are read.
  int Read(Reading& reading, uint64_t at, size_t n) {
    const uint64_t offset = reading.first + at;
    const size_t from_file =
        offset >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    for (size_t have = 0; have < from_file;) {
      size_t got = 0;
      if (int rc = file_.ReadAtShared(offset + have, reading.in + have, from_file - have, &got)) {
        return rc;
      }
      if (got == 0) return E_EREAD;  // the file is shorter than it was
      have += got;
    }
    std::memset(reading.in + from_file, 0, n - from_file);
    if (at + from_file > reading.counted) {
      crew_.Finished(at + from_file - std::max(at, reading.counted));
      reading.counted = at + from_file;
    }
    return 0;
  }

  File& file_;
  const uint64_t size_;
  const uint64_t total_;
  ByteSink& out_;
  const int level_;
  WorkCrew& crew_;
};

}  // namespace

size_t EncoderBytes(int level) {
  return ZSTD_estimateCStreamSize_usingCParams(DataFrameParams(level)) + kFrameBound;
}

size_t BudgetedEncoders(int level) {
  // As much of the writers' share as is free now.
  return std::max<size_t>(1, std::min(kWriteShare, Uncharged()) / EncoderBytes(level));
}

int EncodeFileToFrames(File& file, uint64_t size, uint64_t total, ByteSink& out,
                       const CompressionSettings& settings, const DoneFn& read) {
  const uint64_t frames = (total + kMaxFrameSize - 1) / kMaxFrameSize;
  const int workers = static_cast<int>(std::max<uint64_t>(
      1, std::min<uint64_t>({static_cast<uint64_t>(WorkerCount(settings.threads)),
                             BudgetedEncoders(settings.level), frames})));
  WorkCrew crew(static_cast<size_t>(frames));
  FileToFrames job(file, size, total, out, settings.level, crew);
  if (int rc = crew.Run(workers, [&job] { job.Work(); }, read)) return rc;
  // The file must still be as long as it was: nothing was added meanwhile.
  uint64_t now = 0;
  return file.Size(&now) && now == size ? 0 : E_EREAD;
}

}  // namespace qarvtc
