// Compressing a file into an entry's data frames on workers that each read
// their own part: the frames come out in order, each declaring its size and
// carrying its checksum, the file's bytes and then the padding in them,
// whatever the number of workers or the memory free; data is stored raw only
// where the encoder gains nothing on it; a file that changes meanwhile, a
// failing archive and a stop from the progress report end the work with
// their own codes and give back the memory taken.
#include "plugin/archive/entries/file_to_frames.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/zstd/stored_frame.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "testkit/files.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

constexpr uint64_t kM = kMaxFrameSize;

struct Outcome {
  int rc = 0;
  std::string frames;       // what reached the archive
  uint64_t reported = 0;    // what the progress calls added up to
  uint64_t largest = 0;     // the largest single report
};

// Packs `file` (as written to disk) declaring `size` bytes of it and `total`
// bytes of content; `sink` may be set up to fail.
Outcome Encode(const std::string& file, uint64_t size, uint64_t total, int threads,
               MemorySink& sink, const std::function<bool(uint64_t)>& more = nullptr) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "source", file);
  File source;
  EXPECT_TRUE(source.OpenRead(AnsiToWide(dir / "source")));
  Outcome run;
  auto read = [&](uint64_t n) {
    run.reported += n;
    run.largest = std::max(run.largest, n);
    return more ? more(n) : true;
  };
  const size_t charged = Charged();
  run.rc = EncodeFileToFrames(source, size, total, sink, CompressionSettings{3, threads}, read);
  EXPECT_EQ(Charged(), charged) << "memory taken and not given back";
  run.frames = sink.bytes();
  return run;
}

TEST(FileToFrames, FramesInOrderWithTheirSizesAndChecksumsWhateverTheWorkers) {
  const std::string data = testframes::Text(2 * kM + 700, 3) + testframes::Random(kM / 2, 4);
  struct Case {
    uint64_t size;
    uint64_t total;
    std::vector<unsigned long long> frames;
  } cases[] = {
      {kM, kM, {kM}},
      {kM + 1, kM + 512, {kM, 512}},
      {2 * kM + 700, 2 * kM + 1024, {kM, kM, 1024}},
      {data.size(), data.size() + 512, {kM, kM, kM / 2 + 700 + 512}},
  };
  for (int threads : {1, 2, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(c.size) + " bytes");
      const std::string file = data.substr(0, c.size);
      MemorySink sink;
      Outcome run = Encode(file, c.size, c.total, threads, sink);
      ASSERT_EQ(run.rc, 0);
      std::vector<unsigned long long> declared;
      for (size_t start : testframes::FrameStarts(run.frames)) {
        ZSTD_frameHeader fh;
        ASSERT_EQ(ZSTD_getFrameHeader(&fh, run.frames.data() + start, run.frames.size() - start), 0u);
        EXPECT_TRUE(fh.checksumFlag);
        declared.push_back(fh.frameContentSize);
      }
      EXPECT_EQ(declared, c.frames);
      EXPECT_TRUE(testframes::Decompress(run.frames) == file + std::string(c.total - c.size, '\0'));
      EXPECT_EQ(run.reported, c.size);
      EXPECT_LE(run.largest, uint64_t{1} << 20);
    }
  }
}

// What `zstd -3` makes of the data: one frame with its checksum.
size_t ZstdToolSize(const std::string& data) {
  CCtxPtr cctx(ZSTD_createCCtx());
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t size = ZSTD_compress2(cctx.get(), &out[0], out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(size));
  return size;
}

// Data is stored raw only where the encoder gains nothing on it: repeats
// anywhere within a frame's window, the short last piece included, come out
// as small as `zstd -3` makes them (within 1%, and the headers of more
// frames); bytes without pattern come out raw, declaring one block's window.
TEST(FileToFrames, StoredRawOnlyWhereTheEncoderGainsNothing) {
  const size_t mib = size_t{1} << 20;
  const std::string random = testframes::Random(kM, 21);
  auto repeat = [](const std::string& unit, size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s.substr(0, n);
  };
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  struct Case {
    const char* what;
    std::string file;
    bool raw;  // every frame stored raw
  } cases[] = {
      {"bytes 0 to 255 repeating", repeat(bytes, kM), false},
      {"one 1 MiB random block 16 times", repeat(random.substr(0, mib), kM), false},
      {"256 random bytes and 1,792 zeros repeating",
       repeat(random.substr(0, 256) + std::string(1792, '\0'), kM), false},
      {"zeros after random bytes in the short last piece",
       random.substr(0, 3 * mib + mib / 4) + std::string(mib / 4, '\0'), false},
      {"random bytes ending in text", random.substr(0, kM - mib) + testframes::Text(mib, 22), false},
      {"random bytes, and a short last frame", random + random.substr(0, 5000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink;
    const uint64_t total = (c.file.size() + 511) / 512 * 512;
    Outcome run = Encode(c.file, c.file.size(), total, 2, sink);
    ASSERT_EQ(run.rc, 0);
    const std::string content = c.file + std::string(total - c.file.size(), '\0');
    EXPECT_TRUE(testframes::Decompress(run.frames) == content);
    const std::vector<size_t> starts = testframes::FrameStarts(run.frames);
    const size_t headers = 32 * starts.size();
    EXPECT_LE(run.frames.size(), ZstdToolSize(content) * 1.01 + headers);
    for (size_t start : starts) {
      ZSTD_frameHeader fh;
      ASSERT_EQ(ZSTD_getFrameHeader(&fh, run.frames.data() + start, run.frames.size() - start), 0u);
      if (c.raw) EXPECT_LE(fh.windowSize, kStoredWindow);
    }
    if (c.raw) EXPECT_LE(run.frames.size(), content.size() + content.size() / 32768);
  }
}

// With memory for one and a half workers left in the budget, two threads
// asked for pack with what fits instead of failing.
TEST(FileToFrames, WorkersFollowTheMemoryFreeNow) {
  const std::string data = testframes::Text(2 * kM + 4096, 23);
  const size_t worker = ZSTD_estimateCStreamSize_usingCParams(DataFrameParams(3)) +
                        ZSTD_COMPRESSBOUND(kMaxFrameSize);
  const size_t held = Uncharged() - worker * 3 / 2;
  ASSERT_TRUE(TryCharge(held));
  MemorySink sink;
  Outcome run = Encode(data, data.size(), data.size(), 2, sink);
  Uncharge(held);
  ASSERT_EQ(run.rc, 0);
  EXPECT_TRUE(testframes::Decompress(run.frames) == data);
}

TEST(FileToFrames, AChangedFileAFailingArchiveOrAStopEndTheWork) {
  const std::string data = testframes::Text(3 * kM, 5);
  struct Case {
    const char* what;
    uint64_t size;       // what the entry's header says
    int fail_write;      // which write to the archive fails (0: none)
    bool stop;           // the progress report says stop
    int rc;
  } cases[] = {
      {"the file shrank", data.size() + 1, 0, false, E_EREAD},
      {"the file grew", data.size() - 1, 0, false, E_EREAD},
      {"the first write fails", data.size(), 1, false, E_EWRITE},
      {"the last write fails", data.size(), 3, false, E_EWRITE},
      {"the host says stop", data.size(), 0, true, E_EABORTED},
  };
  for (int threads : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
      MemorySink sink;
      sink.FailWrite(c.fail_write);
      Outcome run = Encode(data, c.size, c.size, threads, sink,
                           [&](uint64_t) { return !c.stop; });
      EXPECT_EQ(run.rc, c.rc);
    }
  }
}

}  // namespace
}  // namespace qarvtc
