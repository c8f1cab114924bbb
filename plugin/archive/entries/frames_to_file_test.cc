// Decoding an entry's data frames straight into its file: the bytes land at
// their places whatever the number of workers and whether the frames are
// decoded, stored or start out stored, every damaged, cut or misplaced frame
// is E_BAD_DATA, and a failed write or a stop from the progress report ends
// the work with its own code.
#include "plugin/archive/entries/frames_to_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "testkit/files.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// An entry of two data frames: 16 MiB, then the rest and the padding.
struct Entry {
  const char* what;
  std::string data;
  std::string frames;
  std::vector<uint64_t> bounds;
};

// The frames of `data` and its padding, each made by `make` from its content.
Entry MakeEntry(const char* what, std::string data,
                const std::function<std::string(const std::string&)>& make) {
  Entry e{what, std::move(data), {}, {}};
  std::string content = e.data + std::string(PaddedSize(e.data.size()) - e.data.size(), '\0');
  const size_t cut = static_cast<size_t>(kMaxFrameSize);
  for (const std::string& part : {content.substr(0, cut), content.substr(cut)}) {
    e.bounds.push_back(e.frames.size());
    e.frames += make(part);
  }
  e.bounds.push_back(e.frames.size());
  return e;
}

std::string Compressed(const std::string& content) { return testframes::Compress({{content}}); }

// Frames the decoder takes, stored frames that go to the file without it,
// and frames that start with raw blocks and go on with compressed ones.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = [] {
    const size_t size = static_cast<size_t>(kMaxFrameSize) + 3000;
    const size_t half = static_cast<size_t>(kMaxFrameSize) / 2;
    std::vector<Entry> e;
    e.push_back(MakeEntry("text", testframes::Text(size, 7), Compressed));
    e.push_back(MakeEntry("stored", testframes::Random(size, 8), testframes::Stored));
    e.push_back(MakeEntry("raw blocks, then compressed ones",
                          testframes::Random(half, 9) + testframes::Text(size - half, 10),
                          Compressed));
    return e;
  }();
  return entries;
}

// Fails every write of a file opened for writing.
class FailWrites : public FileFaults {
 public:
  FailWrites() { SetFileFaults(this); }
  ~FailWrites() override { SetFileFaults(nullptr); }
  bool Allow(FileOp op) override { return op != FileOp::kWrite; }
};

struct Outcome {
  int rc = 0;
  std::string written;        // the output file's bytes
  uint64_t reported = 0;      // what the progress calls added up to
  int reports = 0;            // how many there were
  uint64_t largest = 0;       // the largest single report
};

Outcome Decode(const std::string& archive_bytes, const std::vector<uint64_t>& bounds, uint64_t size,
           int workers, const std::function<bool(uint64_t)>& more = nullptr) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "a.qarv", archive_bytes);
  File out;
  EXPECT_TRUE(out.CreateNew(AnsiToWide(dir / "out")));
  Outcome run;
  auto written = [&](uint64_t n) {
    run.reported += n;
    ++run.reports;
    run.largest = std::max(run.largest, n);
    return more ? more(n) : true;
  };
  File archive;
  EXPECT_TRUE(archive.OpenRead(AnsiToWide(dir / "a.qarv")));
  run.rc = DecodeFramesToFile(archive, bounds, size, out, workers, written);
  out.Close();
  run.written = testkit::ReadFile(dir / "out");
  return run;
}

TEST(FramesToFile, WritesEveryByteAtItsPlaceWithAnyNumberOfWorkers) {
  for (const Entry& e : Entries()) {
    for (int workers : {1, 2, 5}) {
      SCOPED_TRACE(std::string(e.what) + ", " + std::to_string(workers) + " workers");
      Outcome run = Decode(e.frames, e.bounds, e.data.size(), workers);
      ASSERT_EQ(run.rc, 0);
      EXPECT_TRUE(run.written == e.data);
      EXPECT_EQ(run.reported, e.data.size());
      EXPECT_GE(run.reports, static_cast<int>(e.data.size() >> 20));
      EXPECT_LE(run.largest, uint64_t{1} << 20);
    }
  }
}

// With memory for one and a half decoders left in the budget, two workers
// asked for decode with what fits instead of failing; with memory for less
// than one, the one worker left says so.
TEST(FramesToFile, WorkersFollowTheMemoryFreeNow) {
  const size_t decoder = static_cast<size_t>(kMaxFrameSize) + (size_t{1} << 20);
  const struct {
    const char* what;
    size_t left;
    int rc;
  } cases[] = {
      {"one and a half decoders", decoder * 3 / 2, 0},
      {"half a decoder", decoder / 2, E_NO_MEMORY},
  };
  const Entry& e = Entries().front();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t held = Uncharged() - c.left;
    ASSERT_TRUE(TryCharge(held));
    Outcome run = Decode(e.frames, e.bounds, e.data.size(), 2);
    Uncharge(held);
    ASSERT_EQ(run.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_TRUE(run.written == e.data);
    }
  }
}

TEST(FramesToFile, DamagedCutOrMisplacedFramesAreBadData) {
  struct Case {
    const char* name;
    std::function<void(std::string& bytes, std::vector<uint64_t>& bounds)> change;
  };
  const Case cases[] = {
      {"a flipped byte in the second frame",
       [](std::string& b, std::vector<uint64_t>& bounds) { b[(bounds[1] + bounds[2]) / 2] ^= 0x40; }},
      {"the checksum of the first frame",
       [](std::string& b, std::vector<uint64_t>& bounds) { b[bounds[1] - 1] ^= 1; }},
      {"the archive cut inside the last frame",
       [](std::string& b, std::vector<uint64_t>&) { b.resize(b.size() - 100); }},
      {"a bound before the first frame's end",
       [](std::string&, std::vector<uint64_t>& bounds) { bounds[1] -= 4; }},
      {"bytes after the last frame within its bound",
       [](std::string& b, std::vector<uint64_t>& bounds) {
         b += std::string(8, 'x');
         bounds[2] += 8;
       }},
      {"a frame too few",
       [](std::string&, std::vector<uint64_t>& bounds) { bounds.pop_back(); }},
  };
  for (const Entry& e : Entries()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(e.what) + ": " + c.name);
      std::string bytes = e.frames;
      std::vector<uint64_t> bounds = e.bounds;
      c.change(bytes, bounds);
      EXPECT_EQ(Decode(bytes, bounds, e.data.size(), 2).rc, E_BAD_DATA);
    }
  }
}

TEST(FramesToFile, AFailedWriteOrAStopEndsTheWork) {
  const Entry& e = Entries()[0];
  {
    FailWrites faults;
    EXPECT_EQ(Decode(e.frames, e.bounds, e.data.size(), 2).rc, E_EWRITE);
  }
  Outcome stopped = Decode(e.frames, e.bounds, e.data.size(), 2, [](uint64_t) { return false; });
  EXPECT_EQ(stopped.rc, E_EABORTED);
  EXPECT_EQ(stopped.reports, 1);
}

}  // namespace
}  // namespace qarvtc
