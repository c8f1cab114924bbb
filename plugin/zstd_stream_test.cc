#include "plugin/zstd_stream.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize
#include <gtest/gtest.h>
#include <tlhelp32.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testkit/testkit.h"
#include "wcxhead.h"

namespace qarvtc {
namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Text-like bytes (words from a small vocabulary) that compress well.
std::string Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"archive ", "frame ",  "block ", "header\n", "the ",
                                       "data ",    "packer ", "zero ",  "entry ",   "size "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 10];
  s.resize(n);
  return s;
}

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

struct Frame {
  std::string data;
  bool declare_size = true;
};

// Compresses the frames into a file and returns the file's bytes.
std::string Compress(const std::vector<Frame>& frames, int threads = 1) {
  testkit::TempDir dir;
  File out;
  EXPECT_TRUE(out.CreateNew(Wide(dir / "z")));
  {
    ZstdWriter w(out, CompressionSettings{3, threads});
    for (const Frame& f : frames) {
      EXPECT_EQ(w.BeginFrame(f.declare_size ? f.data.size() : ZstdWriter::kUnknownSize), 0);
      // Fed in pieces of varied sizes, as a packer copying a file does.
      for (size_t at = 0, piece = 1; at < f.data.size(); at += piece, piece = piece * 7 + 3) {
        piece = std::min(piece, f.data.size() - at);
        EXPECT_EQ(w.Write(f.data.data() + at, piece), 0);
      }
      EXPECT_EQ(w.EndFrame(), 0);
    }
  }
  EXPECT_TRUE(out.Close());
  return testkit::ReadFile(dir / "z");
}

std::string Concat(const std::vector<Frame>& frames) {
  std::string all;
  for (const Frame& f : frames) all += f.data;
  return all;
}

std::string Skippable(const std::string& payload, uint8_t variant = 0) {
  std::string s = {static_cast<char>(0x50 + variant), 0x2A, 0x4D, 0x18};
  uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
  return s + payload;
}

// A compressed stream in a file, opened for reading. The files share one
// folder, made once: the damage tables open hundreds.
class Input {
 public:
  explicit Input(const std::string& bytes) {
    static testkit::TempDir dir;
    static int count = 0;
    const std::string path = dir / ("in" + std::to_string(count++));
    testkit::WriteFile(path, bytes);
    EXPECT_TRUE(file_.OpenRead(Wide(path)));
    reader_ = std::make_unique<ZstdReader>(file_);
  }

  ZstdReader& reader() { return *reader_; }

  // Reads everything with ReadSome in pieces of the given sizes (cycled);
  // returns the result that ended it.
  int ReadAll(std::string* out, const std::vector<size_t>& pieces = {65536}) {
    out->clear();
    std::string buf;
    for (size_t i = 0;; ++i) {
      buf.resize(pieces[i % pieces.size()]);
      size_t got = 0;
      int rc = reader_->ReadSome(buf.data(), buf.size(), &got);
      if (rc) return rc;
      EXPECT_GE(got, 1u);
      EXPECT_LE(got, buf.size());
      out->append(buf, 0, got);
    }
  }

 private:
  File file_;
  std::unique_ptr<ZstdReader> reader_;
};

// Content sizes declared in the headers of the stream's frames, in order
// (ZSTD_CONTENTSIZE_UNKNOWN where none is).
std::vector<unsigned long long> DeclaredSizes(const std::string& z) {
  std::vector<unsigned long long> sizes;
  for (size_t at = 0; at < z.size();) {
    size_t n = ZSTD_findFrameCompressedSize(z.data() + at, z.size() - at);
    EXPECT_FALSE(ZSTD_isError(n));
    if (ZSTD_isError(n)) break;
    sizes.push_back(ZSTD_getFrameContentSize(z.data() + at, n));
    at += n;
  }
  return sizes;
}

TEST(ZstdStreamTest, RoundTrips) {
  const struct {
    const char* name;
    std::vector<Frame> frames;
    int threads;
    std::vector<size_t> pieces;
  } cases[] = {
      {"empty frame", {{""}}, 1, {100}},
      {"empty frame of unknown size", {{"", false}}, 1, {100}},
      {"small", {{"hello, frame"}}, 1, {1}},
      {"several frames",
       {{Text(5000, 1)}, {Random(3000, 2)}, {""}, {Text(70000, 3), false}, {"x"}},
       1,
       {7, 4093, 1, 65537}},
      {"multi-MiB with threads, size declared", {{Text(5 << 20, 4)}, {Random(3 << 20, 5)}}, 2,
       {(1 << 20) + 3, 333}},
      {"multi-MiB with threads, size unknown", {{Text(6 << 20, 6), false}}, 2, {(2 << 20) + 1}},
      {"incompressible, then compressible, sizes unknown",
       {{Random(2 << 20, 10), false}, {Text(3 << 20, 11), false}},
       2,
       {(1 << 20) - 5, 4096}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string z = Compress(c.frames, c.threads);
    std::vector<unsigned long long> declared = DeclaredSizes(z);
    ASSERT_EQ(declared.size(), c.frames.size());
    for (size_t i = 0; i < declared.size(); ++i) {
      // zstd declares the size of an empty frame even when not asked to.
      const Frame& f = c.frames[i];
      EXPECT_EQ(declared[i], f.declare_size || f.data.empty() ? f.data.size()
                                                              : ZSTD_CONTENTSIZE_UNKNOWN);
    }
    Input in(z);
    std::string back;
    EXPECT_EQ(in.ReadAll(&back, c.pieces), E_END_ARCHIVE);
    EXPECT_TRUE(back == Concat(c.frames));
    EXPECT_EQ(in.reader().InputPosition(), z.size());
  }
}

TEST(ZstdStreamTest, ReadTakesExactCountsAcrossFrames) {
  const std::vector<Frame> frames = {{Text(1000, 7)}, {Text(24, 8)}, {Text(2000, 9), false}};
  const std::string all = Concat(frames);
  Input in(Compress(frames));
  std::string got;
  for (size_t n : {512u, 512u, 1u, 1999u}) {
    std::string buf(n, '\0');
    ASSERT_EQ(in.reader().Read(buf.data(), n), 0);
    got += buf;
  }
  EXPECT_EQ(got, all);
  char rest[2];
  EXPECT_EQ(in.reader().Read(rest, 1), E_END_ARCHIVE);

  // A read that the input cannot fill is damage, not the end.
  Input short_in(Compress(frames));
  std::string big(all.size() + 1, '\0');
  EXPECT_EQ(short_in.reader().Read(big.data(), big.size()), E_BAD_DATA);
}

TEST(ZstdStreamTest, PeerFrame) {
  // Made on the Linux side: `zstd -3 --check` of the 40 lines below.
  static const unsigned char kPeer[] = {
      0x28, 0xb5, 0x2f, 0xfd, 0x64, 0x7f, 0x03, 0x35, 0x04, 0x00, 0x42, 0x04, 0x0e, 0x15, 0x90,
      0x45, 0xe9, 0xa8, 0xc8, 0xbe, 0x23, 0x36, 0xde, 0xee, 0xae, 0x61, 0xd6, 0xf6, 0x89, 0x94,
      0xf0, 0x7c, 0x57, 0x05, 0x2e, 0xa7, 0x6d, 0xdb, 0xb6, 0x25, 0x49, 0x92, 0x24, 0xff, 0xff,
      0x17, 0x3e, 0x8c, 0x82, 0x18, 0x4e, 0x19, 0xd8, 0x35, 0x09, 0x90, 0xa0, 0x3a, 0x33, 0xa6,
      0x0c, 0x49, 0x85, 0x96, 0xba, 0x02, 0x97, 0x14, 0x0b, 0x28, 0x20, 0x80, 0xa3, 0xe2, 0x03,
      0x8a, 0x30, 0x97, 0x61, 0x8c, 0x60, 0x8e, 0x61, 0x19, 0x61, 0x0e, 0xc3, 0x18, 0xc1, 0x1c,
      0xc3, 0x30, 0xc2, 0x1c, 0xc3, 0x32, 0xc2, 0x1c, 0x86, 0x31, 0x92, 0xb9, 0x18, 0x56, 0x02,
      0x23, 0x24, 0x31, 0x37, 0x12, 0xc3, 0x44, 0x62, 0x24, 0x24, 0xe6, 0x40, 0x62, 0xd8, 0x47,
      0x8c, 0x78, 0xc4, 0x5c, 0x47, 0x0c, 0x03, 0x08, 0xdb, 0x50, 0xc2, 0x1b, 0xb2, 0x50, 0x84,
      0x17, 0x32, 0xa1, 0x80, 0x70, 0x79, 0x2c, 0x3a, 0x01, 0xbd, 0xe5, 0xfe, 0x85};
  const std::string z(reinterpret_cast<const char*>(kPeer), sizeof kPeer);
  std::string lines;
  for (int i = 1; i <= 40; ++i) lines += "entry " + std::to_string(i) + " of the peer fixture\n";

  Input in(z);
  EXPECT_TRUE(in.reader().LooksLikeZstd());
  std::string back;
  EXPECT_EQ(in.ReadAll(&back, {100}), E_END_ARCHIVE);
  EXPECT_EQ(back, lines);

  // Passed over by its block headers, then read once more after it.
  Input twice(z + z);
  ASSERT_EQ(twice.reader().Skip(lines.size()), 0);
  EXPECT_EQ(twice.reader().InputPosition(), z.size());
  EXPECT_EQ(twice.ReadAll(&back), E_END_ARCHIVE);
  EXPECT_EQ(back, lines);
}

TEST(ZstdStreamTest, LooksLikeZstd) {
  const std::string z = Compress({{"payload"}});
  const struct {
    const char* name;
    std::string bytes;
    bool zstd;
  } cases[] = {
      {"zstd frame", z, true},
      {"skippable frame first", Skippable("note") + z, true},
      {"text", "hello world, not compressed", false},
      {"empty", "", false},
      {"magic cut short", z.substr(0, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(c.bytes);
    EXPECT_EQ(in.reader().LooksLikeZstd(), c.zstd);
    if (c.zstd) {
      std::string back;
      EXPECT_EQ(in.ReadAll(&back), E_END_ARCHIVE);
      EXPECT_EQ(back, "payload");
    }
  }
}

// Frames of every kind the reader meets, for the skip cases.
struct SkipStream {
  std::vector<Frame> frames = {{Text(3000, 11)},
                               {Random(300000, 12)},
                               {Text(200000, 13), false},
                               {""},
                               {Text(5000, 14)}};
  std::string all = Concat(frames);
  std::string z = Skippable("lead") + Compress(frames) + Skippable(std::string(70000, 's'), 15);
};

TEST(ZstdStreamTest, SkipThenReadGivesTheRightBytes) {
  const SkipStream s;
  const uint64_t f1 = 3000, f2 = 300000, f3 = 200000;
  struct Step {
    bool skip;
    uint64_t n;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"whole first frame", {{true, f1}, {false, 100}}},
      {"two whole frames", {{true, f1 + f2}, {false, 10}}},
      {"into a frame", {{true, 10}, {false, 10}, {true, f1 - 20 + f2 + 5}, {false, 100}}},
      {"frame of unknown size", {{true, f1 + f2 + f3 - 1}, {false, 1}, {false, 5000}}},
      {"after reading a whole frame", {{false, f1}, {true, f2}, {false, 300}}},
      {"everything", {{true, f1 + f2 + f3 + 5000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input in(s.z);
    uint64_t at = 0;
    for (const Step& step : c.steps) {
      if (step.skip) {
        ASSERT_EQ(in.reader().Skip(step.n), 0);
      } else {
        std::string buf(step.n, '\0');
        ASSERT_EQ(in.reader().Read(buf.data(), buf.size()), 0);
        ASSERT_TRUE(buf == s.all.substr(at, step.n)) << "at " << at;
      }
      at += step.n;
    }
    std::string rest;
    EXPECT_EQ(in.ReadAll(&rest), E_END_ARCHIVE);
    EXPECT_TRUE(rest == s.all.substr(at));
  }

  // At the end a skip reports the end; past the end it reports damage.
  Input end(s.z);
  ASSERT_EQ(end.reader().Skip(s.all.size()), 0);
  EXPECT_EQ(end.reader().Skip(1), E_END_ARCHIVE);
  Input past(s.z);
  EXPECT_EQ(past.reader().Skip(s.all.size() + 1), E_BAD_DATA);
}

// The offset of the n-th frame (skippable or not) in a stream.
size_t FrameOffset(const std::string& z, int n) {
  size_t at = 0;
  for (int i = 0; i < n; ++i) at += ZSTD_findFrameCompressedSize(z.data() + at, z.size() - at);
  return at;
}

TEST(ZstdStreamTest, SkipPassesOverWholeFramesWithoutDecodingThem) {
  // A big entry as the archive writer lays it out: a frame with the header,
  // then a frame with exactly the data.
  const std::string header = Text(1536, 21), data = Text(400000, 22), next = Text(512, 23);
  std::string z = Compress({{header}, {data}, {next}});
  // Damage a byte inside the first block of the data frame.
  const size_t data_frame = FrameOffset(z, 1);
  const size_t block = data_frame + ZSTD_frameHeaderSize(z.data() + data_frame, z.size());
  z[block + 3 + 40] ^= 0x5A;

  Input skipping(z);
  std::string got(header.size(), '\0');
  ASSERT_EQ(skipping.reader().Read(got.data(), got.size()), 0);
  EXPECT_EQ(got, header);
  // The header frame's end (its checksum) is still unread here: the skip
  // takes it first, then walks the data frame.
  ASSERT_EQ(skipping.reader().Skip(data.size()), 0);
  EXPECT_EQ(skipping.reader().InputPosition(), FrameOffset(z, 2));
  got.assign(next.size(), '\0');
  ASSERT_EQ(skipping.reader().Read(got.data(), got.size()), 0);
  EXPECT_EQ(got, next);

  // Decoding the same frame finds the damage.
  Input reading(z);
  got.assign(header.size() + data.size(), '\0');
  int rc = reading.reader().Read(got.data(), got.size());
  if (rc == 0) rc = reading.reader().VerifyFrameEnd();
  EXPECT_EQ(rc, E_BAD_DATA);
}

TEST(ZstdStreamTest, VerifyFrameEndChecksTheChecksum) {
  const std::string a = Text(50000, 31), b = Text(100, 32);
  const std::string z = Compress({{a}, {b}});
  const size_t a_end = FrameOffset(z, 1);

  // Intact: nothing to report mid-frame, at its end, or twice.
  Input in(z);
  std::string got(20000, '\0');
  ASSERT_EQ(in.reader().Read(got.data(), got.size()), 0);
  EXPECT_EQ(in.reader().VerifyFrameEnd(), 0);
  std::string rest(a.size() - got.size(), '\0');
  ASSERT_EQ(in.reader().Read(rest.data(), rest.size()), 0);
  EXPECT_TRUE(got + rest == a);
  EXPECT_EQ(in.reader().VerifyFrameEnd(), 0);
  EXPECT_EQ(in.reader().VerifyFrameEnd(), 0);
  EXPECT_EQ(in.reader().InputPosition(), a_end);
  got.assign(b.size(), '\0');
  ASSERT_EQ(in.reader().Read(got.data(), got.size()), 0);
  EXPECT_EQ(got, b);

  // A flipped checksum byte. The second layout puts the checksum just past
  // the reader's first 2 MiB of input, so that reading the data does not
  // reach it and only VerifyFrameEnd can.
  std::string bad = z;
  bad[a_end - 2] ^= 1;
  const std::string frame_a = bad.substr(0, a_end);
  const size_t lead = (2u << 20) - 8 - (frame_a.size() - 4);
  for (const std::string& stream : {bad, Skippable(std::string(lead, 'p')) + bad}) {
    Input damaged(stream);
    got.assign(a.size(), '\0');
    int rc = damaged.reader().Read(got.data(), got.size());
    if (rc == 0) {
      EXPECT_TRUE(got == a);
      rc = damaged.reader().VerifyFrameEnd();
    }
    EXPECT_EQ(rc, E_BAD_DATA);
  }
}

TEST(ZstdStreamTest, TruncatedStreams) {
  const std::vector<Frame> frames = {{Text(3000, 41)}, {Random(700, 42)}};
  const std::string all = Concat(frames);
  const std::string z = Compress(frames);
  const size_t boundary = FrameOffset(z, 1);
  for (size_t cut = 0; cut < z.size(); ++cut) {
    // Every cut near the frame headers and ends, a sample of the blocks.
    const bool near_edge = cut < 40 || (cut > boundary - 24 && cut < boundary + 24) ||
                           cut > z.size() - 24;
    if (!near_edge && cut % 9 != 0) continue;
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string part = z.substr(0, cut);
    Input in(part);
    std::string back;
    int rc = in.ReadAll(&back, {1000});
    EXPECT_EQ(rc, cut == 0 || cut == boundary ? E_END_ARCHIVE : E_BAD_DATA);
    EXPECT_TRUE(all.compare(0, back.size(), back) == 0);
    if (rc == E_END_ARCHIVE) {
      EXPECT_EQ(back.size(), cut == 0 ? 0 : frames[0].data.size());
    }

    Input skip(part);
    EXPECT_EQ(skip.reader().Skip(all.size()), cut == 0 ? E_END_ARCHIVE : E_BAD_DATA);
  }
}

TEST(ZstdStreamTest, BitFlipsGiveBadDataNeverACrash) {
  const std::vector<Frame> frames = {{Text(3000, 51)}, {Random(700, 52)}, {Text(2000, 53), false}};
  const std::string all = Concat(frames);
  const std::string z = Compress(frames);
  std::mt19937 rng(20240601);
  for (int i = 0; i < 300; ++i) {
    std::string flipped = z;
    size_t at = rng() % z.size();
    int bit = rng() % 8;
    flipped[at] ^= static_cast<char>(1 << bit);
    SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));

    Input in(flipped);
    std::string back;
    int rc = in.ReadAll(&back, {777});
    // Either the damage is found, or the bit did not matter (a window size
    // that is still large enough, say) and the data is intact.
    if (rc != E_BAD_DATA) {
      EXPECT_EQ(rc, E_END_ARCHIVE);
      EXPECT_TRUE(back == all);
    }
    Input skip(flipped);
    rc = skip.reader().Skip(all.size());
    EXPECT_TRUE(rc == 0 || rc == E_BAD_DATA) << rc;
  }
}

TEST(ZstdStreamTest, SkippableFramesArePassedOver) {
  const std::string a = Text(4000, 61), b = Text(3000, 62);
  const std::string z = Skippable("first") + Compress({{a}}) + Skippable("", 0xF) +
                        Skippable(std::string(5000, 'm'), 3) + Compress({{b}});
  Input in(z);
  std::string back;
  EXPECT_EQ(in.ReadAll(&back, {999}), E_END_ARCHIVE);
  EXPECT_EQ(back, a + b);

  Input skip(z);
  ASSERT_EQ(skip.reader().Skip(a.size() + 10), 0);
  EXPECT_EQ(skip.ReadAll(&back), E_END_ARCHIVE);
  EXPECT_EQ(back, b.substr(10));
}

TEST(ZstdStreamTest, ReadAndWriteErrors) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "ro", "");
  File read_only;
  ASSERT_TRUE(read_only.OpenRead(Wide(dir / "ro")));
  ZstdWriter w(read_only, CompressionSettings{});
  EXPECT_EQ(w.Write("abc", 3), 0);  // still in the output buffer
  EXPECT_EQ(w.EndFrame(), E_EWRITE);
  EXPECT_EQ(w.BeginFrame(10), E_EWRITE);

  File closed;
  ZstdReader r(closed);
  char c;
  EXPECT_EQ(r.Read(&c, 1), E_EREAD);
  EXPECT_FALSE(r.LooksLikeZstd());
}

int ThreadsOfThisProcess() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  THREADENTRY32 t;
  t.dwSize = sizeof t;
  for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snap);
  return n;
}

// Worker threads pay only for large frames whose data compresses: both what
// the writer says and the threads the process really has tell.
TEST(ZstdStreamTest, WorkerThreadsOnlyForLargeCompressibleFrames) {
  testkit::TempDir dir;
  File out;
  ASSERT_TRUE(out.CreateNew(Wide(dir / "z")));
  ZstdWriter w(out, CompressionSettings{3, 4});
  const int before = ThreadsOfThisProcess();
  ASSERT_GT(before, 0);
  const struct {
    const char* name;
    std::string data;
    bool declare_size;
    bool threaded;
  } cases[] = {
      {"small", Text(4096, 71), true, false},
      {"small of unknown size", Text(70000, 72), false, false},
      {"large incompressible", Random(3 << 20, 73), true, false},
      {"large incompressible of unknown size", Random(3 << 20, 74), false, false},
      {"large compressible", Text(3 << 20, 75), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(w.BeginFrame(c.declare_size ? c.data.size() : ZstdWriter::kUnknownSize), 0);
    ASSERT_EQ(w.Write(c.data.data(), c.data.size()), 0);
    ASSERT_EQ(w.EndFrame(), 0);
    EXPECT_EQ(w.threaded(), c.threaded);
    // Threads, once started, stay for later frames: only the first to use
    // them adds any.
    EXPECT_EQ(ThreadsOfThisProcess() > before, c.threaded);
  }
}

}  // namespace
}  // namespace qarvtc
