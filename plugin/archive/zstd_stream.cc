#include "plugin/archive/zstd_stream.h"


#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "plugin/archive/frame_workers.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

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
// Frames that declare a content size in this range are decoded whole on
// worker threads, a few ahead of the reader (the frames of large entries):
// smaller ones are not worth a hand-off, larger ones would take too much
// memory at once.
constexpr uint64_t kAheadMin = uint64_t{1} << 20;
constexpr uint64_t kAheadMax = 2 * kMaxFrameSize;

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

int CompressError(size_t r) {
  return ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? E_NO_MEMORY : E_EWRITE;
}

// A decoder with the window cap every decoder here keeps; null when there is
// no memory for it.
std::unique_ptr<ZSTD_DCtx, DCtxDeleter> NewDecoder() {
  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> d(ZSTD_createDCtx());
  if (d) ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, kWindowLogMax);
  return d;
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

// A block header: bit 0 last block, bits 1-2 type, bits 3-23 size.
struct BlockHeader {
  bool last = false;
  uint32_t decoded = 0;  // the decoded size of a raw or RLE block; 0 when compressed
  uint32_t payload = 0;  // the bytes that follow the header
};

// False when the three bytes at p are no valid block header.
bool ParseBlockHeader(const uint8_t* p, BlockHeader* block) {
  enum { kRaw = 0, kRle = 1, kCompressed = 2 };
  uint32_t header = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  uint32_t type = (header >> 1) & 3;
  uint32_t size = header >> 3;
  if (type > kCompressed || size > ZSTD_BLOCKSIZE_MAX) return false;
  block->last = header & 1;
  block->decoded = type == kCompressed ? 0 : size;
  block->payload = type == kRle ? 1 : size;
  return true;
}

// Whether a frame with this header can be walked by its block headers: one
// that declares its size, needs no dictionary and a window the reader allows.
bool Walkable(const ZSTD_frameHeader& fh) {
  return fh.frameType == ZSTD_frame && fh.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN &&
         fh.dictID == 0 && fh.windowSize <= (uint64_t{1} << kWindowLogMax);
}

}  // namespace

// ---------------------------------------------------------------------------
// ZstdWriter

struct ZstdWriter::Impl {
  ByteSink& out;
  std::unique_ptr<ZSTD_CCtx, CCtxDeleter> cctx;
  std::unique_ptr<uint8_t[]> buf;
  size_t used = 0;  // bytes of buf waiting to be written
  bool in_frame = false;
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
};

ZstdWriter::ZstdWriter(ByteSink& out, const CompressionSettings& settings)
    : impl_(std::make_unique<Impl>(out)) {
  Impl& w = *impl_;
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
  return n == 0 ? 0 : w.Compress(data, n, ZSTD_e_continue);
}

int ZstdWriter::EndFrame() {
  Impl& w = *impl_;
  if (w.error) return w.error;
  if (!w.in_frame) return 0;
  w.in_frame = false;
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

  // Frames decoded whole on worker threads, in file order, ahead of what was
  // read: the front one is being read. Input stands after the last of them.
  int workers = 1;
  std::unique_ptr<FrameDecoder> decoder;
  std::deque<std::shared_ptr<DecodeJob>> ahead;
  std::vector<std::shared_ptr<DecodeJob>> spare;  // read to their end, for reuse
  int ahead_error = 0;       // the frame after them could not be taken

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
    if (ahead.empty() && at_boundary && ahead_error == 0) TopUp();
    if (!ahead.empty()) return TakeAhead(dst, n, got);
    if (ahead_error) return Fail(ahead_error);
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
      if (ZSTD_isError(r)) return Fail(DecodeFailure(r));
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

  // At a boundary, with the input after every frame taken ahead: whether the
  // next frame is one to decode on a worker.
  bool NextGoesAhead(uint64_t* size) {
    if (workers < 2 || Ensure(ZSTD_FRAMEHEADERSIZE_MAX) != 0) return false;
    ZSTD_frameHeader fh;
    if (ZSTD_getFrameHeader(&fh, buf.get() + pos, buffered()) != 0 || !Walkable(fh)) return false;
    *size = fh.frameContentSize;
    return *size >= kAheadMin && *size <= kAheadMax;
  }

  // Appends the next n input bytes to out. Input that ends first is a
  // truncated frame.
  int TakeInput(uint64_t n, std::vector<uint8_t>* out) {
    while (n > 0) {
      if (pos == end) {
        if (int rc = Fill()) return rc;
        if (pos == end) return E_BAD_DATA;
      }
      size_t k = static_cast<size_t>(std::min<uint64_t>(n, buffered()));
      out->insert(out->end(), buf.get() + pos, buf.get() + pos + k);
      pos += k;
      n -= k;
    }
    return 0;
  }

  // Moves the next frame's compressed bytes into job, walking its blocks.
  int TakeFrame(DecodeJob* job) {
    // Room for the frame at once: growing in steps would copy it again.
    job->compressed.reserve(ZSTD_compressBound(static_cast<size_t>(job->size)));
    ZSTD_frameHeader fh;
    ZSTD_getFrameHeader(&fh, buf.get() + pos, buffered());
    if (int rc = TakeInput(fh.headerSize, &job->compressed)) return rc;
    for (bool last = false; !last;) {
      if (int rc = Ensure(3)) return rc;
      BlockHeader block;
      if (buffered() < 3 || !ParseBlockHeader(buf.get() + pos, &block)) return E_BAD_DATA;
      last = block.last;
      if (int rc = TakeInput(3 + uint64_t{block.payload}, &job->compressed)) return rc;
    }
    return fh.checksumFlag ? TakeInput(4, &job->compressed) : 0;
  }

  // Hands frames to the workers while there is room ahead (one frame per
  // worker) and the next frame is one for them. A frame that cannot be taken
  // is reported once the reader has come to it.
  void TopUp() {
    uint64_t size = 0;
    while (ahead.size() < static_cast<size_t>(workers) && ahead_error == 0 &&
           NextGoesAhead(&size)) {
      if (!decoder) decoder = std::make_unique<FrameDecoder>(workers, kWindowLogMax);
      std::shared_ptr<DecodeJob> job;
      if (spare.empty()) {
        job = std::make_shared<DecodeJob>();
      } else {
        job = std::move(spare.back());
        spare.pop_back();
      }
      job->Reset(position(), size);
      if (int rc = TakeFrame(job.get())) {
        ahead_error = rc;
        return;
      }
      decoder->Submit(job);
      ahead.push_back(std::move(job));
    }
  }

  // The front frame taken ahead, once decoded: up to n of its bytes.
  int TakeAhead(void* dst, size_t n, size_t* got) {
    DecodeJob& job = *ahead.front();
    decoder->Wait(job);
    if (job.rc) return Fail(job.rc);
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, job.size - job.taken));
    if (dst) std::memcpy(dst, job.data.get() + job.taken, k);
    job.taken += k;
    *got = k;
    if (job.taken == job.size) {
      spare.push_back(std::move(ahead.front()));
      ahead.pop_front();
      // Reading keeps the workers busy; a skip passes what it can instead.
      if (dst) TopUp();
    }
    return 0;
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
    if (!ahead.empty()) return 0;  // a frame ahead is being read: it goes on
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
      if (ZSTD_isError(r)) return Fail(DecodeFailure(r));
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
    if (!Walkable(fh) || fh.frameContentSize > limit) return 0;
    if (int rc = SkipInput(fh.headerSize)) return rc;
    uint64_t known = 0;  // decoded size of the raw and RLE blocks seen
    for (bool last = false; !last;) {
      if (int rc = Ensure(3)) return rc;
      BlockHeader block;
      if (buffered() < 3 || !ParseBlockHeader(buf.get() + pos, &block)) return Fail(E_BAD_DATA);
      known += block.decoded;
      if (known > fh.frameContentSize) return Fail(E_BAD_DATA);
      last = block.last;
      pos += 3;
      if (int rc = SkipInput(block.payload)) return rc;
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
      // Frames decoded ahead first: the input stands after them. Decoding
      // below may take more frames ahead.
      if (!ahead.empty()) {
        size_t got = 0;
        if (int rc = TakeAhead(nullptr, static_cast<size_t>(std::min<uint64_t>(n, SIZE_MAX)),
                               &got)) {
          return rc;
        }
        n -= got;
        started = true;
        continue;
      }
      if (ahead_error) return Fail(ahead_error);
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
  r.workers = WorkerCount(0);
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

uint64_t ZstdReader::InputPosition() const {
  const Impl& r = *impl_;
  return r.ahead.empty() ? r.position() : r.ahead.front()->offset;
}

uint64_t ZstdReader::FrameStart() const {
  const Impl& r = *impl_;
  if (!r.ahead.empty()) return r.ahead.front()->offset;
  return r.at_boundary ? r.position() : r.frame_start;
}

std::optional<uint64_t> ZstdReader::FrameBytesLeft() const {
  const Impl& r = *impl_;
  if (!r.ahead.empty()) {
    const DecodeJob& job = *r.ahead.front();
    return job.taken == 0 ? 0 : job.size - job.taken;
  }
  if (r.at_boundary) return 0;
  if (r.frame_size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
  return r.frame_size > r.frame_done ? r.frame_size - r.frame_done : 0;
}

bool ZstdReader::AtFrameBoundary() const {
  const Impl& r = *impl_;
  if (r.error) return false;
  return r.ahead.empty() ? r.at_boundary : r.ahead.front()->taken == 0;
}

bool ZstdReader::FrameChecked() const {
  const Impl& r = *impl_;
  return r.error == 0 && !r.ahead.empty() && r.ahead.front()->taken > 0;
}

int ZstdReader::JumpTo(uint64_t offset) {
  Impl& r = *impl_;
  if (r.error) return r.error;
  // Jobs a worker may still be decoding are dropped, not reused.
  r.ahead.clear();
  r.ahead_error = 0;
  ZSTD_DCtx_reset(r.dctx.get(), ZSTD_reset_session_only);
  if (!r.in.Seek(offset)) return r.Fail(E_EREAD);
  r.pos = r.end = 0;
  r.file_pos = r.frame_start = offset;
  r.eof = false;
  r.at_boundary = true;
  r.frame_size = r.frame_done = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// WalkFrames

int WalkFrames(ByteInput& in, uint64_t offset, uint64_t content, uint64_t* end) {
  uint64_t file_size = 0;
  if (!in.Size(&file_size)) return E_EREAD;
  // Reads the n bytes at `at`, which must all be there.
  auto read_at = [&](uint64_t at, uint8_t* p, size_t n, size_t* got) {
    *got = 0;
    if (!in.Seek(at)) return false;
    while (*got < n) {
      size_t more = 0;
      if (!in.ReadSome(p + *got, n - *got, &more)) return false;
      if (more == 0) break;
      *got += more;
    }
    return true;
  };
  uint64_t total = 0;
  while (total < content) {
    uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
    size_t got = 0;
    if (!read_at(offset, head, sizeof head, &got)) return E_EREAD;
    ZSTD_frameHeader fh;
    if (ZSTD_getFrameHeader(&fh, head, got) != 0 || !Walkable(fh)) return E_BAD_DATA;
    if (fh.frameContentSize > content - total) return E_BAD_DATA;
    offset += fh.headerSize;
    uint64_t known = 0;
    for (bool last = false; !last;) {
      uint8_t bytes[3];
      if (!read_at(offset, bytes, 3, &got)) return E_EREAD;
      BlockHeader block;
      if (got < 3 || !ParseBlockHeader(bytes, &block)) return E_BAD_DATA;
      known += block.decoded;
      if (known > fh.frameContentSize) return E_BAD_DATA;
      last = block.last;
      offset += 3 + uint64_t{block.payload};
    }
    if (fh.checksumFlag) offset += 4;
    if (offset > file_size) return E_BAD_DATA;
    total += fh.frameContentSize;
  }
  *end = offset;
  return 0;
}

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
    if (ZSTD_isError(r)) return DecodeFailure(r);
    if (r == 0) return 0;
    if (eof && out.pos == 0) return E_BAD_DATA;
  }
}

}  // namespace qarvtc
