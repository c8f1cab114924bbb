// Zstd streams for the framing's tests: frames compressed by the writer from
// chosen data, stored frames, skippable frames, frames as other writers make them, where
// each frame of a stream starts, frames decoded back, and a frame's declared
// size rewritten.
#ifndef QARV_PLUGIN_ARCHIVE_TESTING_ZSTD_TEST_FRAMES_H_
#define QARV_PLUGIN_ARCHIVE_TESTING_ZSTD_TEST_FRAMES_H_

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/zstd/stored_frame.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/zstd/zstd_writer.h"

namespace qarvtc {
namespace testframes {

inline std::string Text(size_t n, uint32_t seed) { return testdata::WordBytes(n, seed); }
inline std::string Random(size_t n, uint32_t seed) { return testdata::RandomBytes(n, seed); }

struct Frame {
  std::string data;
  bool declare_size = true;
};

// Compresses the frames into sink. Returns the first failure (0 when there
// is none), checking that every call after it reports the same.
inline int WriteFrames(ByteSink& sink, const std::vector<Frame>& frames, int threads) {
  ZstdWriter w(sink, CompressionSettings{3, threads});
  int first = 0;
  auto check = [&first](int rc) {
    if (first == 0) {
      first = rc;
    } else {
      EXPECT_EQ(rc, first);
    }
  };
  for (const Frame& f : frames) {
    check(w.BeginFrame(f.declare_size ? f.data.size() : ZstdWriter::kUnknownSize));
    // Fed in pieces of varied sizes, as a packer copying a file does.
    for (size_t at = 0, piece = 1; at < f.data.size(); at += piece, piece = piece * 7 + 3) {
      piece = std::min(piece, f.data.size() - at);
      check(w.Write(f.data.data() + at, piece));
    }
    check(w.EndFrame());
  }
  return first;
}

inline std::string Compress(const std::vector<Frame>& frames, int threads = 1) {
  MemorySink sink;
  EXPECT_EQ(WriteFrames(sink, frames, threads), 0);
  return sink.bytes();
}

// A frame of `content` as the packer stores data the encoder cannot shrink:
// the encoder's raw blocks under a header that declares one block's window.
inline std::string Stored(const std::string& content) {
  std::string frame = Compress({{content}});
  const size_t size = frame.size();
  frame.resize(size + 4);
  frame.resize(DeclareStoredWindow(reinterpret_cast<uint8_t*>(&frame[0]), size, frame.size()));
  return frame;
}

inline std::string Concat(const std::vector<Frame>& frames) {
  std::string all;
  for (const Frame& f : frames) all += f.data;
  return all;
}

inline std::string Skippable(const std::string& payload, uint8_t variant = 0) {
  std::string s = {static_cast<char>(0x50 + variant), 0x2A, 0x4D, 0x18};
  uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
  return s + payload;
}

// The offset of the n-th frame (skippable or not) in a stream.
inline size_t FrameOffset(const std::string& z, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) at += ZSTD_findFrameCompressedSize(z.data() + at, z.size() - at);
  return at;
}

// One frame holding content as other writers make it: libzstd streaming
// with its defaults, as bsdtar and Python use it, writes no content size
// from a pipe and no checksum unless asked.
inline std::string PeerFrame(const std::string& content, bool checksum = false) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(content.size()) + 64, '\0');
  ZSTD_outBuffer o{&out[0], out.size(), 0};
  ZSTD_inBuffer in{content.data(), content.size(), 0};
  size_t left = 0;
  do {
    left = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
  } while (left != 0 && !ZSTD_isError(left));
  ZSTD_freeCCtx(cctx);
  out.resize(o.pos);
  return out;
}

// The content of every frame in bytes, joined; empty when they do not decode.
inline std::string Decompress(const std::string& frames) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::string out, piece(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{frames.data(), frames.size(), 0};
  while (in.pos < in.size) {
    ZSTD_outBuffer o{&piece[0], piece.size(), 0};
    const size_t r = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(r) || (o.pos == 0 && r != 0 && in.pos == in.size)) {
      out.clear();
      break;
    }
    out.append(piece, 0, o.pos);
  }
  ZSTD_freeDCtx(dctx);
  return out;
}

// The offsets where the frames of z begin, in order.
inline std::vector<size_t> FrameStarts(const std::string& z) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < z.size();) {
    starts.push_back(at);
    const size_t n = ZSTD_findFrameCompressedSize(z.data() + at, z.size() - at);
    EXPECT_FALSE(ZSTD_isError(n)) << "no frame at " << at;
    if (ZSTD_isError(n)) break;
    at += n;
  }
  return starts;
}

// Rewrites the content size that the frame at `frame` declares, in the field
// its header already has (the new size must fit that field), its payload
// untouched: as a damaged or hostile archive has it.
inline void SetDeclaredSize(std::string* z, size_t frame, uint64_t size) {
  const uint8_t descriptor = static_cast<uint8_t>((*z)[frame + 4]);
  const bool single_segment = descriptor & 0x20;
  static const size_t kDictIdBytes[] = {0, 1, 2, 4};
  static const size_t kSizeBytes[] = {0, 2, 4, 8};
  size_t width = kSizeBytes[descriptor >> 6];
  if (width == 0 && single_segment) width = 1;
  ASSERT_GT(width, 0u) << "the frame declares no size";
  const size_t at = frame + 5 + (single_segment ? 0 : 1) + kDictIdBytes[descriptor & 3];
  uint64_t value = size;
  if (width == 2) {
    ASSERT_GE(size, 256u);
    value = size - 256;
  }
  ASSERT_TRUE(width == 8 || value >> (8 * width) == 0) << "the size does not fit the field";
  for (size_t i = 0; i < width; ++i) (*z)[at + i] = static_cast<char>(value >> (8 * i));
  ASSERT_EQ(ZSTD_getFrameContentSize(z->data() + frame, z->size() - frame), size);
}

}  // namespace testframes
}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_TESTING_ZSTD_TEST_FRAMES_H_
