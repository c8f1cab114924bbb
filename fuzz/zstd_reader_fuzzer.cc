// The zstd reader over hostile bytes: reads, partial reads, skips and frame
// end checks in an order the input chooses, moves to frame starts it
// reported, then every frame start checked on its own by VerifyFrame and the
// frames walked by their headers by WalkFrames, and the first 512 bytes of
// the input decoded by ReadStreamHead. libzstd's own streaming
// decoder, with the same window cap, is the oracle: every byte the reader
// hands out is the byte libzstd decodes there, the reader ends cleanly only
// where libzstd decodes the whole input, VerifyFrame accepts exactly the
// frames libzstd decodes whole, and ReadStreamHead decodes the bytes libzstd
// decodes, failing only where libzstd fails first.
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plugin/archive/zstd/frame_walk.h"
#include "plugin/archive/zstd/stream_head.h"
#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/zstd/verify_frame.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "plugin/archive/zstd/zstd_reader.h"

namespace {

constexpr int kMaxSteps = 256;
constexpr size_t kMaxRead = size_t{1} << 20;

// What libzstd makes of the input, frame after frame from `from`.
struct Oracle {
  std::string bytes;                     // decoded, up to the first failure
  std::map<uint64_t, uint64_t> starts;   // each frame's offset: where its bytes begin
  bool whole = false;                    // every frame decoded, the input ending after one
  bool cut = false;                      // the decoding budget ran out first
};

// Decodes the frame at `pos`; false when it fails, is cut short, ends short
// of the size it declares (which libzstd lets a frame whose last block is
// empty do) or the budget runs out. *end is where the frame ends. A call
// that fails hands out nothing of what it decoded before failing:
// `bytewise` gives the decoder one byte more at a time, so that it fails in
// a call of its own, after everything before the damage was handed out.
bool DecodeFrame(ZSTD_DCtx* dctx, const std::string& in, size_t pos, bool bytewise, Oracle* o,
                 size_t* end) {
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
  const size_t avail = in.size() - pos;
  const uint64_t declared =
      qarvtc::DeclaredSize(reinterpret_cast<const uint8_t*>(in.data()) + pos, avail);
  const size_t had = o->bytes.size();
  ZSTD_inBuffer src{in.data() + pos, bytewise ? 0 : avail, 0};
  std::vector<char> buf(size_t{1} << 16);
  for (;;) {
    if (bytewise) src.size = std::min(avail, src.pos + 1);
    ZSTD_outBuffer dst{buf.data(), buf.size(), 0};
    const size_t r = ZSTD_decompressStream(dctx, &dst, &src);
    if (ZSTD_isError(r)) return false;
    o->bytes.append(buf.data(), dst.pos);
    if (o->bytes.size() > qarvfuzz::kDecodeBudget) {
      o->cut = true;
      return false;
    }
    if (r == 0) {
      *end = pos + src.pos;
      return declared == ZSTD_CONTENTSIZE_UNKNOWN || o->bytes.size() - had == declared;
    }
    if (src.pos == avail && dst.pos < dst.size) return false;  // the input ends in the frame
  }
}

Oracle DecodeWithLibzstd(const std::string& in) {
  Oracle o;
  qarvtc::DecoderPtr dctx(ZSTD_createDCtx());
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, qarvtc::kWindowLogMax);
  size_t pos = 0;
  for (;;) {
    o.starts[pos] = o.bytes.size();
    if (pos == in.size()) break;
    const size_t had = o.bytes.size();
    if (!DecodeFrame(dctx.get(), in, pos, false, &o, &pos)) {
      if (!o.cut) {
        o.bytes.resize(had);
        DecodeFrame(dctx.get(), in, pos, true, &o, &pos);
      }
      return o;
    }
  }
  o.whole = true;
  return o;
}

// Whether the frame at `start` decodes whole by libzstd; nothing when it
// decodes to more than the budget first.
std::optional<bool> FrameDecodes(const std::string& in, uint64_t start) {
  qarvtc::DecoderPtr dctx(ZSTD_createDCtx());
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, qarvtc::kWindowLogMax);
  Oracle o;
  size_t end = 0;
  const bool whole = DecodeFrame(dctx.get(), in, static_cast<size_t>(start), false, &o, &end);
  if (o.cut) return std::nullopt;
  return whole;
}

// Whether the bytes hold the magic number of a frame of the format's
// versions before 1.0, which libzstd may decode and ReadStreamHead does not.
bool HasLegacyMagic(const std::string& in) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  for (size_t i = 0; i + 4 <= in.size(); ++i) {
    if (p[i + 1] == 0xB5 && p[i + 2] == 0x2F && p[i + 3] == 0xFD &&
        (p[i] == 0x1E || (p[i] >= 0x22 && p[i] <= 0x27))) {
      return true;
    }
    if (p[i] == 0xFD && p[i + 1] == 0x2F && p[i + 2] == 0xB5 && p[i + 3] == 0x1E) return true;
  }
  return false;
}

// ReadStreamHead over the input, against libzstd's streaming decoder over
// the same bytes. libzstd is handed one byte of room at a time, so that a
// call that fails has handed out everything decoded before the damage.
void CheckHead(const std::string& in) {
  if (HasLegacyMagic(in)) return;
  qarvtc::DecoderPtr dctx(ZSTD_createDCtx());
  ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, qarvtc::kWindowLogMax);
  ZSTD_inBuffer src{in.data(), in.size(), 0};
  std::string decoded;
  bool failed = false;
  while (decoded.size() < qarvtc::kHeadBytes) {
    char byte;
    ZSTD_outBuffer dst{&byte, 1, 0};
    const size_t before = src.pos;
    if (ZSTD_isError(ZSTD_decompressStream(dctx.get(), &dst, &src))) {
      failed = true;
      break;
    }
    decoded.append(&byte, dst.pos);
    if (dst.pos == 0 && src.pos == before) break;  // the input ends
  }
  qarvtc::MemoryInput input(in);
  const qarvtc::StreamHead head = qarvtc::ReadStreamHead(input);
  using Result = qarvtc::StreamHead::Result;
  const size_t common = std::min(head.size, decoded.size());
  FUZZ_CHECK(std::memcmp(head.bytes, decoded.data(), common) == 0);
  // The head stops after the block that makes its last byte. libzstd's call
  // that hands out the last byte of a block goes on to what follows it, and
  // fails without handing it out when that is damaged.
  if (head.result == Result::kFull) {
    FUZZ_CHECK(decoded.size() == qarvtc::kHeadBytes ||
               (failed && decoded.size() == qarvtc::kHeadBytes - 1));
  }
  // libzstd reads what the head reads, and passes over skippable frames by
  // reading them. Where the input ends inside a raw block, it hands out the
  // part there is, which the head does not decode.
  if (decoded.size() == qarvtc::kHeadBytes && src.pos <= qarvtc::kHeadReadLimit) {
    FUZZ_CHECK(head.result == Result::kFull || (head.result == Result::kCut && src.pos == in.size()));
  }
  if (head.result == Result::kEnded) FUZZ_CHECK(!failed && decoded.size() == head.size);
  if (head.result == Result::kBad) FUZZ_CHECK(failed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qarvfuzz::Input input = qarvfuzz::Split(data, size);
  CheckHead(input.bytes);
  qarvfuzz::Choices choose(input.control);
  std::vector<char> buf(kMaxRead);

  const Oracle oracle = DecodeWithLibzstd(input.bytes);
  // Where the reader stands in the decoded bytes; unknown after a move to a
  // frame start libzstd never reached.
  std::optional<uint64_t> pos = 0;
  // The reader's bytes from *pos are libzstd's.
  auto same = [&](const char* p, size_t n) {
    if (!pos) return;
    if (*pos + n <= oracle.bytes.size()) {
      FUZZ_CHECK(std::memcmp(p, oracle.bytes.data() + *pos, n) == 0);
    } else {
      FUZZ_CHECK(oracle.cut);
    }
    *pos += n;
  };

  qarvtc::MemoryInput in(input.bytes);
  qarvtc::ZstdReader reader(in);
  reader.LooksLikeZstd();
  std::set<uint64_t> starts{0};
  uint64_t decoded = 0;
  bool ended = false;  // the input was read to its clean end
  for (int step = 0; step < kMaxSteps && decoded < qarvfuzz::kDecodeBudget; ++step) {
    int rc = 0;
    const size_t n = choose.Size(kMaxRead);
    switch (choose.Below(6)) {
      case 0:
        rc = reader.Read(buf.data(), n);
        if (rc == 0) {
          decoded += n;
          same(buf.data(), n);
        }
        break;
      case 1: {
        size_t got = 0;
        rc = reader.ReadSome(buf.data(), n, &got);
        if (rc == 0 && got == 0) rc = E_END_ARCHIVE;  // the stream's clean end
        if (rc == 0) FUZZ_CHECK(got >= 1 && got <= n);
        decoded += got;
        same(buf.data(), got);
        break;
      }
      case 2: {
        const uint64_t skip = choose.Below(4) == 0 ? choose.Next() % (uint64_t{1} << 24) : n;
        rc = reader.Skip(skip);
        if (rc == 0) {
          decoded += skip;
          if (pos) {
            FUZZ_CHECK(*pos + skip <= oracle.bytes.size() || oracle.cut);
            *pos += skip;
          }
        }
        break;
      }
      case 3:
        rc = reader.VerifyFrameEnd();
        break;
      case 4: {
        // Going on from the start of the frame being read, or of the next one
        // at a boundary: what was read of it comes again.
        const uint64_t start = reader.FrameStart();
        rc = reader.JumpTo(start);
        const auto known = oracle.starts.find(start);
        if (known != oracle.starts.end()) {
          pos = known->second;
        } else {
          pos.reset();
        }
        break;
      }
      default: {
        const std::optional<uint64_t> left = reader.FrameBytesLeft();
        if (reader.AtFrameBoundary()) FUZZ_CHECK(!left || *left == 0);
        FUZZ_CHECK(reader.InputPosition() <= input.bytes.size());
        break;
      }
    }
    starts.insert(reader.FrameStart());
    if (rc != 0) {
      ended = rc == E_END_ARCHIVE;
      // A clean end is one libzstd finds there too.
      if (ended && pos && !oracle.cut) FUZZ_CHECK(oracle.whole && *pos == oracle.bytes.size());
      break;
    }
  }

  // Every frame start the reader named checks on its own, over an input of
  // its own; the walk by headers stays inside the input.
  qarvtc::MemoryInput check(input.bytes);
  for (uint64_t start : starts) {
    if (start >= input.bytes.size()) continue;
    const int rc = qarvtc::VerifyFrame(check, start);
    if (rc == 0 || rc == E_BAD_DATA || rc == E_NOT_SUPPORTED) {
      const std::optional<bool> decodes = FrameDecodes(input.bytes, start);
      if (decodes) FUZZ_CHECK((rc == 0) == *decodes);
    }
  }
  qarvtc::MemoryInput walk(input.bytes);
  const uint64_t content = ended && choose.Below(2) == 0 ? decoded : choose.Next() % (1u << 22);
  const uint64_t frame_size = choose.Below(2) == 0 ? ~uint64_t{0} : 1 + choose.Next() % (1u << 20);
  uint64_t end = 0;
  if (qarvtc::WalkFrames(walk, 0, content, frame_size, &end) == 0) {
    FUZZ_CHECK(end <= input.bytes.size());
  }
  return 0;
}
