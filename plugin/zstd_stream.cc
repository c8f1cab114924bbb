#include "plugin/zstd_stream.h"

#include <windows.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "wcxhead.h"

namespace qarvtc {
namespace {

// Frames at least this large (or of unknown size) may be compressed by worker
// threads; smaller ones are not worth starting them for.
constexpr uint64_t kThreadedFrameMin = uint64_t{1} << 20;
// Whether such a frame is worth the threads is judged on a sample of its
// first bytes: data that hardly compresses goes faster on one thread, as the
// workers' hand-offs then cost more than the compression they share.
constexpr size_t kSampleSize = size_t{1} << 20;
// The sample must shrink to this share (in percent) of its size when
// compressed at kProbeLevel, the fastest level: its verdict on data that
// hardly compresses holds for the others, at a small fraction of their cost.
constexpr size_t kThreadedMaxRatio = 97;
constexpr int kProbeLevel = 1;
// Compressed output collects here and goes to the file in pieces this large.
constexpr size_t kOutBufferSize = size_t{2} << 20;
// Compressed input is read in pieces this large.
constexpr size_t kInBufferSize = size_t{2} << 20;
// Decoded bytes that a skip cannot pass over land here.
constexpr size_t kScratchSize = size_t{256} << 10;
// VerifyFrame reads its input, and discards its output, in pieces this large.
constexpr size_t kVerifyInSize = size_t{1} << 20;
constexpr size_t kVerifyOutSize = ZSTD_BLOCKSIZE_MAX;
// The largest window a frame may ask for: bounds the decoder's memory.
constexpr int kWindowLogMax = 27;

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

int CompressError(size_t r) {
  return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? E_NO_MEMORY : E_EWRITE;
}

// A frame that needs a larger window than kWindowLogMax allows is sound data
// this reader does not take on, not damage.
int DecompressError(size_t r) {
  switch (ZSTD_getErrorCode(r)) {
    case ZSTD_error_memory_allocation:
      return E_NO_MEMORY;
    case ZSTD_error_frameParameter_windowTooLarge:
      return E_NOT_SUPPORTED;
    default:
      return E_BAD_DATA;
  }
}

// A decoder with the window cap every decoder here keeps; null when there is
// no memory for it.
std::unique_ptr<ZSTD_DCtx, DCtxDeleter> NewDecoder() {
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> d(ZSTD_createDCtx());
  if (d) ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, kWindowLogMax);
  return d;
}

int CoreCount() {
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<int>(n) : 1;
}

// The decoded size that the frame starting at p declares (0 for a skippable
// frame, which decodes to nothing); ZSTD_CONTENTSIZE_UNKNOWN when it declares
// none or its header is not whole in the n bytes.
uint64_t DeclaredSize(const uint8_t* p, size_t n) {
  ZSTD_frameHeader fh;
  if (ZSTD_getFrameHeader(&fh, p, n) != 0) return ZSTD_CONTENTSIZE_UNKNOWN;
  return fh.frameType == ZSTD_skippableFrame ? 0 : fh.frameContentSize;
}

uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// ---------------------------------------------------------------------------
// ZstdWriter

struct ZstdWriter::Impl {
  ByteSink& out;
  int threads = 1;
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx;
  std::unique_ptr<uint8_t[]> buf;
  size_t used = 0;  // bytes of buf waiting to be written
  bool in_frame = false;
  // The frame's first bytes, held back until they show whether the frame
  // runs on the worker threads; `sampling` while they are being collected.
  bool sampling = false;
  std::unique_ptr<uint8_t[]> sample;
  size_t sampled = 0;
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> probe;
  bool threaded = false;  // the current or last frame runs on worker threads
  int error = 0;  // the first failure; every later call reports it

  explicit Impl(ByteSink& sink) : out(sink) {}

  int Fail(int rc) {
    if (error == 0) error = rc;
    return error;
  }

  int WriteOut() {
    if (used > 0 && !out.WriteAll(buf.get(), used)) return Fail(E_EWRITE);
    used = 0;
    return 0;
  }

  // Runs the compressor over `data` with the given directive until it has
  // taken all the input (and, for ZSTD_e_end, written the whole frame).
  int Compress(const void* data, size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, n, 0};
    for (;;) {
      // Keep room for a whole compressed block so zstd writes straight here.
      if (kOutBufferSize - used < ZSTD_CStreamOutSize()) {
        if (int rc = WriteOut()) return rc;
      }
      ZSTD_outBuffer o{buf.get(), kOutBufferSize, used};
      size_t r = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
      used = o.pos;
      if (ZSTD_isError(r)) return Fail(CompressError(r));
      if (mode == ZSTD_e_end ? r == 0 : in.pos == in.size) return 0;
    }
  }

  // Compresses the sample on its own, on this thread, into the output buffer
  // (written out first), to see how well the frame's data compresses.
  int SampleShrinks(bool* shrinks) {
    if (int rc = WriteOut()) return rc;
    if (!probe) probe.reset(ZSTD_createCCtx());
    if (!probe) return Fail(E_NO_MEMORY);
    size_t r = ZSTD_compressCCtx(probe.get(), buf.get(), kOutBufferSize, sample.get(), sampled,
                                 kProbeLevel);
    if (ZSTD_isError(r)) return Fail(CompressError(r));
    *shrinks = r * 100 < sampled * kThreadedMaxRatio;
    return 0;
  }

  // Ends sampling: the frame runs on the worker threads when the sample is
  // whole (the frame is large) and compresses well enough; then the sample is
  // compressed as the frame's first bytes.
  int EndSampling() {
    sampling = false;
    bool shrinks = false;
    if (sampled == kSampleSize) {
      if (int rc = SampleShrinks(&shrinks)) return rc;
    }
    threaded = shrinks;
    // A library built without threads refuses workers: it then compresses on
    // this thread, which is still correct.
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, threaded ? threads : 0);
    return sampled == 0 ? 0 : Compress(sample.get(), sampled, ZSTD_e_continue);
  }
};

ZstdWriter::ZstdWriter(ByteSink& out, const CompressionSettings& settings)
    : impl_(std::make_unique<Impl>(out)) {
  Impl& w = *impl_;
  w.threads = settings.threads > 0 ? settings.threads : CoreCount();
  w.cctx.reset(ZSTD_createCCtx());
  w.buf.reset(new (std::nothrow) uint8_t[kOutBufferSize]);
  if (!w.cctx || !w.buf) {
    w.Fail(E_NO_MEMORY);
    return;
  }
  size_t r = ZSTD_CCtx_setParameter(w.cctx.get(), ZSTD_c_compressionLevel, settings.level);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(w.cctx.get(), ZSTD_c_checksumFlag, 1);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(w.cctx.get(), ZSTD_c_contentSizeFlag, 1);
  if (ZSTD_isError(r)) w.Fail(CompressError(r));
}

ZstdWriter::~ZstdWriter() = default;

int ZstdWriter::BeginFrame(uint64_t content_size) {
  Impl& w = *impl_;
  if (w.error) return w.error;
  if (int rc = EndFrame()) return rc;
  ZSTD_CCtx* c = w.cctx.get();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_only);
  ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 0);
  w.threaded = false;
  w.sampling = content_size == kUnknownSize || content_size >= kThreadedFrameMin;
  w.sampled = 0;
  if (w.sampling && !w.sample) {
    w.sample.reset(new (std::nothrow) uint8_t[kSampleSize]);
    if (!w.sample) return w.Fail(E_NO_MEMORY);
  }
  if (content_size != kUnknownSize) {
    size_t r = ZSTD_CCtx_setPledgedSrcSize(c, content_size);
    if (ZSTD_isError(r)) return w.Fail(CompressError(r));
  }
  w.in_frame = true;
  return 0;
}

int ZstdWriter::Write(const void* data, size_t n) {
  Impl& w = *impl_;
  if (w.error) return w.error;
  if (!w.in_frame) {
    if (int rc = BeginFrame()) return rc;
  }
  if (n == 0) return 0;
  if (w.sampling) {
    size_t take = std::min(n, kSampleSize - w.sampled);
    std::memcpy(w.sample.get() + w.sampled, data, take);
    w.sampled += take;
    if (w.sampled < kSampleSize) return 0;
    if (int rc = w.EndSampling()) return rc;
    data = static_cast<const uint8_t*>(data) + take;
    n -= take;
  }
  return n == 0 ? 0 : w.Compress(data, n, ZSTD_e_continue);
}

bool ZstdWriter::threaded() const { return impl_->threaded; }

int ZstdWriter::EndFrame() {
  Impl& w = *impl_;
  if (w.error) return w.error;
  if (!w.in_frame) return 0;
  w.in_frame = false;
  if (w.sampling) {
    if (int rc = w.EndSampling()) return rc;
  }
  if (int rc = w.Compress(nullptr, 0, ZSTD_e_end)) return rc;
  return w.WriteOut();
}

// ---------------------------------------------------------------------------
// ZstdReader

struct ZstdReader::Impl {
  ByteInput& in;
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx;
  std::unique_ptr<uint8_t[]> buf;  // compressed input
  size_t pos = 0;                  // next byte of buf the decoder has not taken
  size_t end = 0;                  // end of the bytes read into buf
  uint64_t file_pos = 0;           // where the file stands: just past buf[end - 1]
  uint64_t file_size = 0;
  bool file_size_known = false;
  bool eof = false;          // the file had no more bytes at file_pos
  bool at_boundary = true;   // the decoder holds nothing: a frame may start at pos
  uint64_t frame_start = 0;  // where the frame the decoder holds began
  uint64_t frame_size = 0;   // its declared content size, or ZSTD_CONTENTSIZE_UNKNOWN
  uint64_t frame_done = 0;   // its decoded bytes handed out
  std::unique_ptr<uint8_t[]> scratch;
  int error = 0;             // the first failure; every later call reports it

  explicit Impl(ByteInput& input) : in(input) {}

  int Fail(int rc) {
    if (error == 0) error = rc;
    return error;
  }

  size_t buffered() const { return end - pos; }
  // The file offset of buf[pos].
  uint64_t position() const { return file_pos - buffered(); }

  // Reads more input after what is buffered; sets eof when there is none.
  int Fill() {
    if (eof) return 0;
    if (pos == end) {
      pos = end = 0;
    } else if (end == kInBufferSize) {
      std::memmove(buf.get(), buf.get() + pos, end - pos);
      end -= pos;
      pos = 0;
    }
    size_t got = 0;
    if (!in.ReadSome(buf.get() + end, kInBufferSize - end, &got)) return Fail(E_EREAD);
    end += got;
    file_pos += got;
    eof = got == 0;
    return 0;
  }

  // Makes at least `want` bytes available at pos, or all that is left.
  int Ensure(size_t want) {
    while (buffered() < want && !eof) {
      if (int rc = Fill()) return rc;
    }
    return 0;
  }

  // Passes over n bytes of input without reading them when they lie beyond
  // the buffer. Input that ends first is a truncated frame.
  int SkipInput(uint64_t n) {
    if (n <= buffered()) {
      pos += n;
      return 0;
    }
    uint64_t target = file_pos + (n - buffered());
    if (!file_size_known) {
      if (!in.Size(&file_size)) return Fail(E_EREAD);
      file_size_known = true;
    }
    if (target > file_size) return Fail(E_BAD_DATA);
    if (!in.Seek(target)) return Fail(E_EREAD);
    file_pos = target;
    pos = end = 0;
    eof = false;
    return 0;
  }

  // One step of decoding: between 1 and n bytes into dst. E_END_ARCHIVE when
  // the input ends at a frame boundary; E_BAD_DATA when it ends inside one.
  int Decode(void* dst, size_t n, size_t* got) {
    *got = 0;
    if (error) return error;
    if (n == 0) return 0;
    for (;;) {
      if (pos == end && at_boundary) {
        if (int rc = Fill()) return rc;
        if (pos == end) return E_END_ARCHIVE;
      }
      if (at_boundary) {
        if (int rc = Ensure(ZSTD_FRAMEHEADERSIZE_MAX)) return rc;
        frame_size = DeclaredSize(buf.get() + pos, buffered());
        frame_done = 0;
      }
      // With no input left the call still hands out output the decoder holds.
      const uint64_t before = position();
      ZSTD_inBuffer src{buf.get() + pos, end - pos, 0};
      ZSTD_outBuffer out{dst, n, 0};
      size_t r = ZSTD_decompressStream(dctx.get(), &out, &src);
      pos += src.pos;
      if (ZSTD_isError(r)) return Fail(DecompressError(r));
      frame_done += out.pos;
      if (r == 0) {
        at_boundary = true;
      } else if (src.pos > 0 || out.pos > 0) {
        if (at_boundary) frame_start = before;
        at_boundary = false;
      }
      if (out.pos > 0) {
        *got = out.pos;
        return 0;
      }
      if (pos == end && !at_boundary) {
        if (int rc = Fill()) return rc;
        if (pos == end) return Fail(E_BAD_DATA);
      }
    }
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

  // When the decoder has handed out all of the current frame's data, lets it
  // take the frame's end (the checksum), so that it stands at a boundary. It
  // is given no room for output, so data of the frame still to come stays
  // for the next read.
  int FinishFrameIfDone() {
    if (error) return error;
    while (!at_boundary) {
      if (pos == end) {
        if (int rc = Fill()) return rc;
        if (pos == end) return Fail(E_BAD_DATA);
      }
      uint8_t none;
      ZSTD_inBuffer src{buf.get() + pos, end - pos, 0};
      ZSTD_outBuffer out{&none, 0, 0};
      size_t r = ZSTD_decompressStream(dctx.get(), &out, &src);
      pos += src.pos;
      if (ZSTD_isError(r)) return Fail(DecompressError(r));
      if (r == 0) {
        at_boundary = true;
      } else if (pos < end) {
        return 0;  // waiting for room to put output in: the frame goes on
      }
    }
    return 0;
  }

  // At a frame boundary: passes over the next frame without decoding it when
  // it is a skippable frame, or declares a content size of at most `limit`.
  // *passed gets the decoded size passed over; *done says whether a frame was
  // passed at all.
  int PassFrame(uint64_t limit, uint64_t* passed, bool* done) {
    *passed = 0;
    *done = false;
    if (int rc = Ensure(ZSTD_FRAMEHEADERSIZE_MAX)) return rc;
    ZSTD_frameHeader fh;
    if (ZSTD_getFrameHeader(&fh, buf.get() + pos, buffered()) != 0) return 0;
    if (fh.frameType == ZSTD_skippableFrame) {
      // Its header (magic and length) is not counted in fh.headerSize.
      if (int rc = SkipInput(ZSTD_SKIPPABLEHEADERSIZE + fh.frameContentSize)) return rc;
      *done = true;
      return 0;
    }
    // Frames the decoder would refuse are left to it, so that it reports them.
    if (fh.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN || fh.frameContentSize > limit ||
        fh.dictID != 0 || fh.windowSize > (uint64_t{1} << kWindowLogMax)) {
      return 0;
    }
    if (int rc = SkipInput(fh.headerSize)) return rc;
    // Block header: bit 0 last block, bits 1-2 type, bits 3-23 size.
    enum { kRaw = 0, kRle = 1, kCompressed = 2 };
    uint64_t known = 0;  // decoded size of the raw and RLE blocks seen
    for (bool last = false; !last;) {
      if (int rc = Ensure(3)) return rc;
      if (buffered() < 3) return Fail(E_BAD_DATA);
      const uint8_t* h = buf.get() + pos;
      uint32_t header = uint32_t{h[0]} | uint32_t{h[1]} << 8 | uint32_t{h[2]} << 16;
      last = header & 1;
      uint32_t type = (header >> 1) & 3;
      uint32_t size = header >> 3;
      if (type > kCompressed || size > ZSTD_BLOCKSIZE_MAX) return Fail(E_BAD_DATA);
      if (type != kCompressed) known += size;
      if (known > fh.frameContentSize) return Fail(E_BAD_DATA);
      pos += 3;
      if (int rc = SkipInput(type == kRle ? 1 : size)) return rc;
    }
    if (fh.checksumFlag) {
      if (int rc = SkipInput(4)) return rc;
    }
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
    *passed = fh.frameContentSize;
    *done = true;
    return 0;
  }

  int Skip(uint64_t n) {
    if (error) return error;
    bool started = false;  // some of the n bytes are behind us
    while (n > 0) {
      if (int rc = FinishFrameIfDone()) return rc;
      if (at_boundary) {
        if (pos == end) {
          if (int rc = Fill()) return rc;
          if (pos == end) return started ? Fail(E_BAD_DATA) : E_END_ARCHIVE;
        }
        uint64_t passed = 0;
        bool done = false;
        if (int rc = PassFrame(n, &passed, &done)) return rc;
        if (done) {
          n -= passed;
          started = started || passed > 0;
          continue;
        }
      }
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

ZstdReader::ZstdReader(ByteInput& in, uint64_t offset) : impl_(std::make_unique<Impl>(in)) {
  Impl& r = *impl_;
  r.dctx = NewDecoder();
  r.buf.reset(new (std::nothrow) uint8_t[kInBufferSize]);
  if (!r.dctx || !r.buf) {
    r.Fail(E_NO_MEMORY);
    return;
  }
  r.file_pos = r.frame_start = offset;
  if (!in.Seek(offset)) r.Fail(E_EREAD);
}

ZstdReader::~ZstdReader() = default;

bool ZstdReader::LooksLikeZstd() {
  Impl& r = *impl_;
  if (r.error || !r.at_boundary || r.Ensure(4) != 0 || r.buffered() < 4) return false;
  uint32_t magic = LoadLE32(r.buf.get() + r.pos);
  return magic == ZSTD_MAGICNUMBER ||
         (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

int ZstdReader::Read(void* buf, size_t n) { return impl_->ReadExact(buf, n); }

int ZstdReader::ReadSome(void* buf, size_t n, size_t* got) {
  return impl_->Decode(buf, n, got);
}

int ZstdReader::Skip(uint64_t n) { return impl_->Skip(n); }

int ZstdReader::VerifyFrameEnd() { return impl_->FinishFrameIfDone(); }

uint64_t ZstdReader::InputPosition() const { return impl_->position(); }

uint64_t ZstdReader::FrameStart() const {
  return impl_->at_boundary ? impl_->position() : impl_->frame_start;
}

std::optional<uint64_t> ZstdReader::FrameBytesLeft() const {
  const Impl& r = *impl_;
  if (r.at_boundary) return 0;
  if (r.frame_size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  return r.frame_size > r.frame_done ? r.frame_size - r.frame_done : 0;
}

bool ZstdReader::AtFrameBoundary() const { return impl_->error == 0 && impl_->at_boundary; }

// ---------------------------------------------------------------------------
// VerifyFrame

int VerifyFrame(ByteInput& in, uint64_t offset, const std::atomic<bool>* cancel) {
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> dctx = NewDecoder();
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kVerifyInSize]);
  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[kVerifyOutSize]);
  if (!dctx || !input || !output) return E_NO_MEMORY;
  if (!in.Seek(offset)) return E_EREAD;
  ZSTD_inBuffer src{input.get(), 0, 0};
  bool eof = false;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return E_EABORTED;
    if (src.pos == src.size && !eof) {
      size_t got = 0;
      if (!in.ReadSome(input.get(), kVerifyInSize, &got)) return E_EREAD;
      src = {input.get(), got, 0};
      eof = got == 0;
    }
    // Once the input has ended, the decoder may still hand out output it
    // holds; when it has none left, the frame was cut short.
    ZSTD_outBuffer out{output.get(), kVerifyOutSize, 0};
    size_t r = ZSTD_decompressStream(dctx.get(), &out, &src);
    if (ZSTD_isError(r)) return DecompressError(r);
    if (r == 0) return 0;
    if (eof && out.pos == 0) return E_BAD_DATA;
  }
}

}  // namespace qarvtc
