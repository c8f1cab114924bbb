// A frame of raw blocks only comes out declaring one block's window, and
// still decodes to its content with its checksum checked, whatever the
// length of its header; any other frame is left as the encoder wrote it.
#include "plugin/archive/zstd/stored_frame.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/testing/test_data.h"

namespace qarvtc {
namespace {

constexpr size_t kK = 1024;

TEST(StoredFrame, RawBlocksOnlyDeclareOneBlocksWindow) {
  const std::string random = testdata::RandomBytes(17 * kK * kK, 11);
  const std::string text = testdata::WordBytes(kK * kK, 12);
  struct Case {
    const char* what;
    std::string content;
    bool stored;
  } cases[] = {
      {"random bytes, a frame of one segment", random.substr(0, 1100 * kK), true},
      {"random bytes, a frame wider than its window", random.substr(0, 16 * kK * kK), true},
      {"random bytes within one block", random.substr(0, 100 * kK), false},
      {"text", text, false},
      {"random bytes, then text", random.substr(0, 600 * kK) + text, false},
      {"random bytes twice", random.substr(0, 600 * kK) + random.substr(0, 600 * kK), false},
  };
  CCtxPtr cctx = NewDataFrameEncoder(3);
  ASSERT_TRUE(cctx);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string frame(ZSTD_compressBound(c.content.size()), '\0');
    const size_t size = ZSTD_compress2(cctx.get(), &frame[0], frame.size(), c.content.data(),
                                       c.content.size());
    ASSERT_FALSE(ZSTD_isError(size));
    const std::string before = frame.substr(0, size);
    const size_t after = DeclareStoredWindow(reinterpret_cast<uint8_t*>(&frame[0]), size, frame.size());
    frame.resize(after);
    ZSTD_frameHeader fh;
    ASSERT_EQ(ZSTD_getFrameHeader(&fh, frame.data(), frame.size()), 0u);
    EXPECT_EQ(fh.frameContentSize, c.content.size());
    EXPECT_TRUE(fh.checksumFlag);
    if (c.stored) {
      EXPECT_EQ(fh.windowSize, kStoredWindow);
    } else {
      EXPECT_TRUE(frame == before);
    }
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
    std::string out(c.content.size(), '\0');
    ASSERT_EQ(ZSTD_decompress(&out[0], out.size(), frame.data(), frame.size()), out.size());
    EXPECT_TRUE(out == c.content);
    // The checksum is still checked: a changed byte of content fails.
    frame[frame.size() / 2] ^= 1;
    EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(&out[0], out.size(), frame.data(), frame.size())));
  }
}

}  // namespace
}  // namespace qarvtc
