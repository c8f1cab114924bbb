#include "plugin/archive/entries/frames_to_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/work/work_crew.h"
#include "plugin/archive/zstd/xxhash64.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Compressed bytes are read, and decoded bytes written, in pieces this large:
// small enough to stay in cache between the decoder and the file, large
// enough that writes at an offset are few (under Wine each costs a call to
// its server).
constexpr size_t kPiece = size_t{1} << 20;
// The most a decoder of one of these frames takes: the frame's content,
// which it decodes into, and its own buffers for a block.
constexpr size_t kDecoderMax = static_cast<size_t>(kMaxFrameSize) + (size_t{1} << 20);

// A worker's decoder: it decodes into a buffer that holds a whole frame,
// charged to the budget, and so needs no window of its own.
struct Decoder {
  DecoderPtr dctx;
  BudgetBuffer content;

  // Takes its memory: false, holding none, when there is not enough.
  bool Get() {
    dctx = NewDecoder();
    if (dctx && content.Reserve(static_cast<size_t>(kMaxFrameSize)) &&
        !ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_stableOutBuffer, 1))) {
      return true;
    }
    dctx.reset();
    content.Free();
    return false;
  }
  bool ready() const { return dctx != nullptr; }
};

// One decoding of an entry's frames: what every worker needs.
class FramesToFile {
 public:
  FramesToFile(const File& archive, const std::vector<uint64_t>& bounds, uint64_t size,
               File& out, WorkCrew& crew)
      : archive_(archive), bounds_(bounds), size_(size), content_(PaddedSize(size)), out_(out),
        crew_(crew) {}

  // A worker: takes the next frame until none is left or the crew stops.
  // Its memory is taken before it claims a frame. A worker that cannot get
  // it gives back what it got and leaves the frames to the others; the last
  // one left tries again, as the others gave back theirs, and without a
  // decoder still copies stored frames, failing only at a frame that needs
  // one.
  void Work() {
    File archive;
    const bool opened = archive.OpenSame(archive_);
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kPiece]);
    Decoder decoder;
    if (!in || !decoder.Get()) {
      in.reset();
      if (crew_.StepAside()) return;
      in.reset(new (std::nothrow) uint8_t[kPiece]);
      decoder.Get();
    }
  for (size_t frame; crew_.Claim(&frame);) {
      int rc = !opened ? E_EREAD : in ? DecodeFrame(archive, in.get(), decoder, frame) : E_NO_MEMORY;
      if (rc) {
        crew_.Fail(rc);
        return;
      }
    }
  }

 private:
  // A frame's compressed bytes, read from the archive in pieces into `buf`.
  struct FrameBytes {
    File& archive;
    const uint64_t start;  // where the frame starts
    uint64_t at;           // where the next read starts
    uint64_t end;          // where the frame's bytes end
    uint8_t* buf;          // kPiece bytes
    uint64_t base = start; // where buf[0] stands in the archive
    size_t pos = 0;
    size_t len = 0;

    const uint8_t* data() const { return buf + pos; }
    size_t available() const { return len - pos; }
    void Skip(size_t n) { pos += n; }
    bool ended() const { return pos == len && at == end; }
    // Back to the frame's first byte: from what is at hand when that still
    // holds it, else read again.
    void Restart() {
      if (base != start) {
        at = base = start;
        len = 0;
      }
      pos = 0;
    }
    // At least n bytes at hand, or all that is left of the frame: false on
    // a read error.
    bool Want(size_t n) {
      if (available() >= n || at == end) return true;
      std::memmove(buf, buf + pos, available());
      base += pos;
      len -= pos;
      pos = 0;
      while (len < n && at < end) {
        size_t got = 0;
        const size_t room = static_cast<size_t>(std::min<uint64_t>(kPiece - len, end - at));
        if (archive.ReadAt(at, buf + len, room, &got) != 0) return false;
        if (got == 0) {
          end = at;  // the archive was cut short: what was read is all there is
          break;
        }
        at += got;
        len += got;
      }
      return true;
    }
  };

  // Frame `index` copied when it is stored, else decoded into the decoder's
  // content buffer and written from there.
  int DecodeFrame(File& archive, uint8_t* in, Decoder& decoder, size_t frame) {
    const uint64_t first = frame * kMaxFrameSize;
    if (first >= content_) return E_BAD_DATA;
    const uint64_t expected = std::min(kMaxFrameSize, content_ - first);
    uint64_t counted = first;  // the content up to here was counted as written
    FrameBytes bytes{archive, bounds_[frame], bounds_[frame], bounds_[frame + 1], in};
    int stored = CopyStoredFrame(bytes, first, expected, &counted);
    if (stored != kNotStored) return stored;
    if (!decoder.ready() && !decoder.Get()) return E_NO_MEMORY;
    ZSTD_DCtx* dctx = decoder.dctx.get();
    uint8_t* content = decoder.content.data();
    bytes.Restart();
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    // The decoder writes straight into the frame's content, which it holds
    // whole: more than the frame should hold fails there.
    ZSTD_outBuffer dst{content, static_cast<size_t>(expected), 0};
    size_t left = 1;  // what the decoder still expects; 0 at the frame's end
    while (left != 0) {
      if (!bytes.Want(1)) return E_EREAD;
      if (bytes.available() == 0) return E_BAD_DATA;  // the frame goes on past its bound
      ZSTD_inBuffer src{bytes.data(), bytes.available(), 0};
      while (left != 0 && src.pos < src.size) {
        const size_t read = src.pos;
        const size_t done = dst.pos;
        left = ZSTD_decompressStream(dctx, &dst, &src);
        if (ZSTD_isError(left)) return DecodeFailure(left);
        if (src.pos == read && dst.pos == done) return E_BAD_DATA;  // no room for what it holds
        for (size_t at = done; at < dst.pos;) {
          const size_t n = std::min(kPiece, dst.pos - at);
          if (int rc = Put(first + at, content + at, n, &counted)) return rc;
          at += n;
        }
        if (crew_.stopped()) return 0;
      }
      bytes.Skip(src.pos);
    }
    // A frame that ends before its bound has bytes after it that belong to no
    // frame of the entry.
    if (!bytes.ended() || dst.pos != expected) return E_BAD_DATA;
    return 0;
  }

  // What CopyStoredFrame says of a frame it leaves to the decoder.
  static constexpr int kNotStored = -1;

  // A frame whose blocks are all raw (as stored_frame.h writes them, and as
  // any encoder writes data that does not compress) goes to the file straight
  // from the archive's bytes, checked against its checksum here: the decoder
  // would only copy it twice more on the way. kNotStored as soon as a block
  // is not raw, or when the frame's header is not one to take this way: the
  // decoder then does the frame from its start. Of the content written,
  // what lies beyond *counted is counted, and *counted moves on.
  int CopyStoredFrame(FrameBytes& bytes, uint64_t first, uint64_t expected, uint64_t* counted) {
    if (!bytes.Want(ZSTD_FRAMEHEADERSIZE_MAX)) return E_EREAD;
    ZSTD_frameHeader fh;
    if (ZSTD_getFrameHeader(&fh, bytes.data(), bytes.available()) != 0 ||
        fh.frameType != ZSTD_frame || !fh.checksumFlag || fh.dictID != 0 ||
        fh.frameContentSize != expected || fh.windowSize > (uint64_t{1} << kWindowLogMax)) {
      return kNotStored;
    }
    bytes.Skip(fh.headerSize);
    Xxh64 hash;
    uint64_t done = 0;
    for (bool last = false; !last;) {
      if (!bytes.Want(kBlockHeaderSize)) return E_EREAD;
      if (bytes.available() < kBlockHeaderSize) return kNotStored;  // cut short: the decoder tells
      BlockHeader block;
      if (!ParseBlockHeader(bytes.data(), &block) || block.compressed ||
          block.payload != block.decoded || block.payload > fh.blockSizeMax ||
          block.decoded > expected - done) {
        return kNotStored;
      }
      last = block.last;
      bytes.Skip(kBlockHeaderSize);
      for (size_t left = block.payload; left > 0;) {
        if (!bytes.Want(1)) return E_EREAD;
        if (bytes.available() == 0) return E_BAD_DATA;  // the archive was cut short
        const size_t take = std::min(left, bytes.available());
        hash.Update(bytes.data(), take);
        if (int rc = Put(first + done, bytes.data(), take, counted)) return rc;
        bytes.Skip(take);
        done += take;
        left -= take;
        if (crew_.stopped()) return 0;
      }
    }
    if (done != expected) return E_BAD_DATA;
    if (!bytes.Want(4)) return E_EREAD;
    if (bytes.available() < 4) return E_BAD_DATA;
    const uint8_t* c = bytes.data();
    const uint32_t checksum =
        uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
    if (checksum != static_cast<uint32_t>(hash.Digest())) return E_BAD_DATA;
    bytes.Skip(4);
    // Bytes after the frame within its bound belong to no frame of the entry.
    return bytes.ended() ? 0 : E_BAD_DATA;
  }

  // Writes the part of n decoded bytes at `offset` in the content that lies
  // within the file, and counts what of it lies beyond *counted.
  int Put(uint64_t offset, const uint8_t* p, size_t n, uint64_t* counted) {
    if (offset >= size_ || n == 0) return 0;
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (!out_.WriteAt(offset, p, k)) return E_EWRITE;
    if (offset + k > *counted) {
      crew_.Finished(offset + k - std::max(offset, *counted));
      *counted = offset + k;
    }
    return 0;
  }

  const File& archive_;  // opened again by each worker, never read
  const std::vector<uint64_t>& bounds_;
  const uint64_t size_;
  const uint64_t content_;
  File& out_;
  WorkCrew& crew_;
};

}  // namespace

int DecodeFramesToFile(const File& archive, const std::vector<uint64_t>& bounds,
                       uint64_t size, File& out, int workers, const DoneFn& written) {
  // Frames that do not cover the content leave some of it unwritten.
  const uint64_t needed = (PaddedSize(size) + kMaxFrameSize - 1) / kMaxFrameSize;
  if (bounds.size() < 2 || bounds.size() - 1 != needed) return E_BAD_DATA;
  const size_t frames = bounds.size() - 1;
  // As many decoders as the readers' share holds, of what is free now.
  const size_t fit = std::max<size_t>(1, std::min(kReadShare, Uncharged()) / kDecoderMax);
  const int n = static_cast<int>(
      std::max<size_t>(1, std::min({static_cast<size_t>(std::max(workers, 1)), fit, frames})));
  WorkCrew crew(frames);
  FramesToFile job(archive, bounds, size, out, crew);
  return crew.Run(n, [&job] { job.Work(); }, written);
}

}  // namespace qarvtc
