#include "plugin/archive/zstd/stream_head.h"

#include <algorithm>
#include <cstring>

#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/zstd/zstd_format.h"

namespace qarvtc {
namespace {

using Result = StreamHead::Result;

static_assert(kHeadReadLimit > ZSTD_BLOCKSIZE_MAX, "the largest block can be read whole");

// The decoded bytes: fewer than kHeadBytes before a block, and the block.
constexpr size_t kOutBytes = kHeadBytes + ZSTD_BLOCKSIZE_MAX;

// The context's bytes, rounded up so that the block after it stays aligned.
size_t ContextBytes() { return (ZSTD_estimateDCtxSize() + 7) & ~size_t{7}; }

// How a read of the input went.
enum class Got { kAll, kNone, kSome, kFar, kError };

// The result when a read or a skip got less than it asked for.
Result Short(Got got) {
  switch (got) {
    case Got::kFar:
      return Result::kFar;
    case Got::kError:
      return Result::kReadError;
    default:
      return Result::kCut;
  }
}

// The input from its start, read within kHeadReadLimit.
class HeadInput {
 public:
  explicit HeadInput(ByteInput& in) : in_(in) {}

  bool Start() { return in_.Size(&size_) && in_.Seek(0); }

  // Reads n bytes into p: kAll, kNone or kSome at the input's end; kFar,
  // reading nothing but one byte, when they would pass kHeadReadLimit and
  // the input goes on (kNone when it does not).
  Got Read(uint8_t* p, size_t n) {
    if (read_ + n > kHeadReadLimit) {
      size_t got = 0;
      if (in_.ReadSome(p, 1, &got) != 0) return Got::kError;
      return got > 0 ? Got::kFar : Got::kNone;
    }
    size_t have = 0;
    while (have < n) {
      size_t got = 0;
      if (in_.ReadSome(p + have, n - have, &got) != 0) return Got::kError;
      if (got == 0) break;
      have += got;
    }
    read_ += have;
    pos_ += have;
    return have == n ? Got::kAll : have == 0 ? Got::kNone : Got::kSome;
  }

  // Passes over n bytes unread: kSome when they run past the input's end.
  Got Skip(uint64_t n) {
    if (n > size_ - pos_) return Got::kSome;
    pos_ += n;
    return in_.Seek(pos_) ? Got::kAll : Got::kError;
  }

 private:
  ByteInput& in_;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
  size_t read_ = 0;
};

// Decodes frame after frame into out, *made bytes so far, until kHeadBytes
// are made or the input says otherwise. src holds the piece the decoder
// asks for: a frame header, a block header, a block or a checksum.
Result Decode(ZSTD_DCtx* dctx, HeadInput& input, uint8_t* src, uint8_t* out, size_t* made) {
  for (;;) {
    // The frame header's first bytes tell how long it is.
    ZSTD_frameHeader fh;
    size_t have = 0;
    for (size_t need = ZSTD_FRAMEHEADERSIZE_PREFIX(ZSTD_f_zstd1); need > 0;) {
      const Got got = input.Read(src + have, need - have);
      if (got == Got::kNone && have == 0) return Result::kEnded;
      if (got != Got::kAll) return Short(got);
      have = need;
      need = ZSTD_getFrameHeader(&fh, src, have);
      if (ZSTD_isError(need)) return Result::kBad;
    }
    if (fh.frameType == ZSTD_skippableFrame) {
      const Got got = input.Skip(fh.frameContentSize);
      if (got != Got::kAll) return Short(got);
      continue;
    }
    // A window the readers refuse is refused here too, although the
    // decoding needs none.
    if (fh.windowSize > (uint64_t{1} << kWindowLogMax)) return Result::kBad;
    ZSTD_decompressBegin(dctx);
    // The header goes to the decoder in the pieces it asks for, then each
    // block header, block and checksum as it asks for them.
    for (size_t fed = 0; fed < have;) {
      const size_t n = ZSTD_nextSrcSizeToDecompress(dctx);
      if (n > have - fed ||
          ZSTD_isError(ZSTD_decompressContinue(dctx, out + *made, kOutBytes - *made, src + fed, n))) {
        return Result::kBad;
      }
      fed += n;
    }
    for (size_t n; (n = ZSTD_nextSrcSizeToDecompress(dctx)) != 0;) {
      // libzstd bounds a block by the frame's block size, at most this.
      if (n > ZSTD_BLOCKSIZE_MAX) return Result::kBad;
      const Got got = input.Read(src, n);
      if (got != Got::kAll) return Short(got);
      const size_t r = ZSTD_decompressContinue(dctx, out + *made, kOutBytes - *made, src, n);
      if (ZSTD_isError(r)) return Result::kBad;
      *made += r;
      if (*made >= kHeadBytes) return Result::kFull;
    }
  }
}

}  // namespace

size_t StreamHeadMemory() { return ContextBytes() + ZSTD_BLOCKSIZE_MAX + kOutBytes; }

StreamHead ReadStreamHead(ByteInput& in) {
  StreamHead head;
  BudgetBuffer memory;
  ZSTD_DCtx* dctx = nullptr;
  if (!memory.Reserve(StreamHeadMemory()) ||
      (dctx = ZSTD_initStaticDCtx(memory.data(), ContextBytes())) == nullptr) {
    head.result = Result::kNoMemory;
    return head;
  }
  uint8_t* src = memory.data() + ContextBytes();
  uint8_t* out = src + ZSTD_BLOCKSIZE_MAX;
  HeadInput input(in);
  size_t made = 0;
  head.result = input.Start() ? Decode(dctx, input, src, out, &made) : Result::kReadError;
  head.size = std::min(made, kHeadBytes);
  std::memcpy(head.bytes, out, head.size);
  return head;
}

}  // namespace qarvtc
