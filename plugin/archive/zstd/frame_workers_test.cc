#include "plugin/archive/zstd/frame_workers.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/test_data.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// A reader over a string, in pieces of at most 1 MiB.
class ReadFrom : public ByteReader {
 public:
  explicit ReadFrom(const std::string& data) : data_(data) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = std::min({n, size_t{1} << 20, data_.size() - pos_});
    data_.copy(static_cast<char*>(buf), *got, pos_);
    pos_ += *got;
    return 0;
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

// The content sizes the frames declare, and their decoded bytes.
std::vector<unsigned long long> Frames(const std::string& z, std::string* decoded) {
  std::vector<unsigned long long> sizes;
  decoded->clear();
  for (size_t at = 0; at < z.size();) {
    size_t n = ZSTD_findFrameCompressedSize(z.data() + at, z.size() - at);
    if (ZSTD_isError(n)) break;
    unsigned long long size = ZSTD_getFrameContentSize(z.data() + at, n);
    sizes.push_back(size);
    std::string out(size, '\0');
    EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), z.data() + at, n), size);
    *decoded += out;
    at += n;
  }
  return sizes;
}

// Data is cut into frames of kMaxFrameSize bytes, the last one shorter,
// whatever the number of workers: frames come out in order, each declaring
// its size.
TEST(FrameEncoderTest, CutsIntoBoundedFramesInOrder) {
  const uint64_t m = kMaxFrameSize;
  const std::string data = testdata::WordBytes(2 * m + 1, 7) + testdata::RandomBytes(m, 8);
  struct Case {
    uint64_t size;
    std::vector<unsigned long long> frames;
  } cases[] = {
      {1, {1}},
      {m - 1, {m - 1}},
      {m, {m}},
      {m + 1, {m, 1}},
      {2 * m, {m, m}},
      {2 * m + 1, {m, m, 1}},
      {3 * m + 1, {m, m, m, 1}},
  };
  for (int threads : {1, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(c.size) + " bytes");
      const std::string input = data.substr(0, c.size);
      MemorySink sink;
      FrameEncoder encoder(sink, CompressionSettings{3, threads});
      ReadFrom read(input);
      ASSERT_EQ(encoder.Compress(read, c.size, E_EREAD), 0);
      std::string decoded;
      EXPECT_EQ(Frames(sink.bytes(), &decoded), c.frames);
      EXPECT_TRUE(decoded == input);
    }
  }
}

TEST(FrameEncoderTest, Failures) {
  const std::string data = testdata::WordBytes(3 * kMaxFrameSize, 9);
  struct Case {
    const char* what;
    size_t available;  // of the data the reader gives
    int fail_write;    // which write of the sink fails (0: none)
    int threads;
    int rc;
  } cases[] = {
      {"data ends early", data.size() - 1, 0, 2, E_EREAD},
      {"data ends early, one thread", kMaxFrameSize / 2, 0, 1, E_EREAD},
      {"first write fails", data.size(), 1, 2, E_EWRITE},
      {"last write fails", data.size(), 3, 2, E_EWRITE},
      {"a write fails, one thread", data.size(), 2, 1, E_EWRITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = data.substr(0, c.available);
    MemorySink sink;
    sink.FailWrite(c.fail_write);
    FrameEncoder encoder(sink, CompressionSettings{3, c.threads});
    ReadFrom read(input);
    EXPECT_EQ(encoder.Compress(read, data.size(), E_EREAD), c.rc);
  }
}

}  // namespace
}  // namespace qarvtc
