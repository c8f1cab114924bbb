#include "plugin/archive/zstd/zstd_reader.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/zstd/verify_frame.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "plugin/platform/file.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

using namespace testframes;

// A reader over a compressed stream in memory.
class Input {
 public:
  explicit Input(const std::string& bytes, uint64_t offset = 0)
      : input_(bytes), reader_(input_, offset) {}

  MemoryInput& input() { return input_; }
  ZstdReader& reader() { return reader_; }

  // Reads everything with ReadSome in pieces of the given sizes (cycled);
  // returns the result that ended it.
  int ReadAll(std::string* out, const std::vector<size_t>& pieces = {65536}) {
    out->clear();
    std::string buf;
    for (size_t i = 0;; ++i) {
      buf.resize(pieces[i % pieces.size()]);
      size_t got = 0;
      int rc = reader_.ReadSome(buf.data(), buf.size(), &got);
      if (rc) return rc;
      if (got == 0) return E_END_ARCHIVE;
      EXPECT_GE(got, 1u);
      EXPECT_LE(got, buf.size());
      out->append(buf, 0, got);
    }
  }

 private:
  MemoryInput input_;
  ZstdReader reader_;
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

TEST(ZstdReaderTest, RoundTrips) {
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

TEST(ZstdReaderTest, ReadTakesExactCountsAcrossFrames) {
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

TEST(ZstdReaderTest, PeerFrame) {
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

TEST(ZstdReaderTest, LooksLikeZstd) {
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

TEST(ZstdReaderTest, SkipThenReadGivesTheRightBytes) {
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

// A skip decodes what it passes: a frame's declared size is not taken on
// trust, nor is its content.
TEST(ZstdReaderTest, SkipChecksEveryFrameItPasses) {
  // A big entry as the archive writer lays it out (a frame with the header,
  // then a frame with exactly the data), then the next entry's frame.
  const std::string header = Text(1536, 21), data = Text(400000, 22), next = Text(512, 23);
  const std::string z = Compress({{header}, {data}, {next}});
  const std::vector<size_t> starts = FrameStarts(z);
  ASSERT_EQ(starts.size(), 3u);

  Input sound(z);
  std::string got(header.size(), '\0');
  ASSERT_EQ(sound.reader().Read(got.data(), got.size()), 0);
  ASSERT_EQ(sound.reader().Skip(data.size()), 0);
  got.assign(next.size(), '\0');
  ASSERT_EQ(sound.reader().Read(got.data(), got.size()), 0);
  EXPECT_EQ(got, next);

  std::string damaged = z;
  const size_t block = starts[1] + ZSTD_frameHeaderSize(z.data() + starts[1], z.size());
  damaged[block + 3 + 40] ^= 0x5A;
  // The data frame declares less than it holds, by what the next frame holds:
  // the sizes still add up, and only decoding the frame tells.
  std::string lowered = z;
  SetDeclaredSize(&lowered, starts[1], data.size() - next.size());
  for (const std::string* bytes : {&damaged, &lowered}) {
    SCOPED_TRACE(bytes == &damaged ? "damaged" : "declares less");
    Input skipping(*bytes);
    got.assign(header.size(), '\0');
    ASSERT_EQ(skipping.reader().Read(got.data(), got.size()), 0);
    EXPECT_EQ(skipping.reader().Skip(data.size()), E_BAD_DATA);
  }
}

TEST(ZstdReaderTest, VerifyFrameEndChecksTheChecksum) {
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

TEST(ZstdReaderTest, TruncatedStreams) {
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

    // A skip that got its bytes leaves the cut frame's end to the check.
    Input skip(part);
    rc = skip.reader().Skip(all.size());
    if (rc == 0) rc = skip.reader().VerifyFrameEnd();
    EXPECT_EQ(rc, cut == 0 ? E_END_ARCHIVE : E_BAD_DATA);
  }
}

TEST(ZstdReaderTest, BitFlipsGiveBadDataNeverACrash) {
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

TEST(ZstdReaderTest, SkippableFramesArePassedOver) {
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

TEST(ZstdReaderTest, ReadErrorsGiveERead) {
  const std::vector<Frame> frames = {{Text(3000, 91)}, {Random(300000, 92)}, {Text(100, 93)}};
  const std::string z = Compress(frames);
  const size_t second = FrameOffset(z, 1);
  const struct {
    const char* name;
    uint64_t fail_from;
  } cases[] = {
      {"at the start", 0},
      {"inside the first frame", 20},
      {"at the second frame", second},
      {"inside the second frame", second + 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input reading(z);
    reading.input().FailReadsFrom(c.fail_from);
    std::string back;
    EXPECT_EQ(reading.ReadAll(&back), E_EREAD);
    EXPECT_TRUE(Concat(frames).compare(0, back.size(), back) == 0);
    char byte;
    EXPECT_EQ(reading.reader().Read(&byte, 1), E_EREAD);

    Input skipping(z);
    skipping.input().FailReadsFrom(c.fail_from);
    EXPECT_EQ(skipping.reader().Skip(Concat(frames).size()), E_EREAD);
  }
  Input none(z);
  none.input().FailReadsFrom(0);
  EXPECT_FALSE(none.reader().LooksLikeZstd());
}

// The reader and writer over files, the reader starting at an offset.
TEST(ZstdReaderTest, RunsOverFiles) {
  const std::string a = Text(70000, 95), b = Random(5000, 96);
  TempFile out;  // in the current folder, removed at the end
  ASSERT_TRUE(out.Create(L"", L"zstd_reader_test"));
  ASSERT_EQ(WriteFrames(out.file(), {{a}, {b}}, 1), 0);
  MemorySink same;  // the same frames in memory, for their offsets
  ASSERT_EQ(WriteFrames(same, {{a}, {b}}, 1), 0);
  const std::string& z = same.bytes();

  File in;
  ASSERT_TRUE(in.OpenRead(out.path()));
  ZstdReader r(in, FrameOffset(z, 1));
  std::string got(b.size(), '\0');
  ASSERT_EQ(r.Read(got.data(), got.size()), 0);
  EXPECT_TRUE(got == b);
  EXPECT_EQ(r.Read(got.data(), 1), E_END_ARCHIVE);
  EXPECT_EQ(VerifyFrame(in, 0), 0);
}

// A frame whose window needs more memory than the reader allocates, as made
// when streaming with a long window: the frame header declares no content
// size, so the window size stands as the compressor chose it.
std::string LargeWindowFrame(const std::string& data) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  EXPECT_TRUE(c);
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 28)));
  EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)));
  std::string z(ZSTD_compressBound(data.size()) + 64, '\0');
  ZSTD_outBuffer out{z.data(), z.size(), 0};
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  // Given all the data with ZSTD_e_end in its first call, the compressor
  // would take its size and shrink the window to fit.
  EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(c, &out, &in, ZSTD_e_continue)));
  EXPECT_EQ(ZSTD_compressStream2(c, &out, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(c);
  z.resize(out.pos);
  return z;
}

TEST(ZstdReaderTest, FramesWithTooLargeAWindowAreNotSupported) {
  const std::string lead = Text(3000, 101), data = Text(100000, 102);
  const std::string library = LargeWindowFrame(data);
  ZSTD_frameHeader fh;
  ASSERT_EQ(ZSTD_getFrameHeader(&fh, library.data(), library.size()), 0u);
  ASSERT_EQ(fh.windowSize, uint64_t{1} << 28);
  ASSERT_EQ(fh.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);
  // The same frame claiming a window of 2 GiB (exponent 21 in the window
  // descriptor, the byte after the frame header descriptor): the blocks need
  // no more than they did, so the frame stays sound. A 32-bit zstd takes
  // windows of up to 1 GiB, so there the library itself refuses the frame.
  std::string claim31 = library;
  claim31[5] = static_cast<char>(21 << 3);
  constexpr bool kLibraryTakes2GiB = ZSTD_WINDOWLOG_MAX >= 31;
  if (kLibraryTakes2GiB) {
    ASSERT_EQ(ZSTD_getFrameHeader(&fh, claim31.data(), claim31.size()), 0u);
    ASSERT_EQ(fh.windowSize, uint64_t{1} << 31);
  } else {
    ASSERT_TRUE(ZSTD_isError(ZSTD_getFrameHeader(&fh, claim31.data(), claim31.size())));
  }

  const std::string before = Compress({{lead}});
  for (const std::string& frame : {library, claim31}) {
    SCOPED_TRACE(frame == library ? "window of 256 MiB" : "window of 2 GiB");
    // Sound data: a decoder that allocates whatever the frame asks for takes it.
    if (frame == library || kLibraryTakes2GiB) {
      std::string back(data.size(), '\0');
      ASSERT_EQ(ZSTD_decompress(back.data(), back.size(), frame.data(), frame.size()),
                data.size());
      ASSERT_TRUE(back == data);
    }

    const std::string z = before + frame;
    Input reading(z);
    std::string got(lead.size(), '\0');
    ASSERT_EQ(reading.reader().Read(got.data(), got.size()), 0);
    EXPECT_EQ(got, lead);
    EXPECT_EQ(reading.reader().Read(got.data(), 1), E_NOT_SUPPORTED);
    Input some(z);
    EXPECT_EQ(some.ReadAll(&got), E_NOT_SUPPORTED);
    Input skipping(z);
    EXPECT_EQ(skipping.reader().Skip(lead.size() + 10), E_NOT_SUPPORTED);
    MemoryInput in(z);
    EXPECT_EQ(VerifyFrame(in, before.size()), E_NOT_SUPPORTED);
    EXPECT_EQ(VerifyFrame(in, 0), 0);
  }
}

// Tells where frames begin and whether the decoder stands between them, as
// reading and skipping move through a stream.
TEST(ZstdReaderTest, FrameStartBoundaryAndBytesLeft) {
  const std::string a = Text(3000, 111), b = Text(200000, 112), c = Text(5000, 113);
  const std::string z = Skippable("lead") + Compress({{a}, {b, false}, {c}});
  const uint64_t at_a = FrameOffset(z, 1), at_b = FrameOffset(z, 2), at_c = FrameOffset(z, 3);

  Input in(z);
  EXPECT_TRUE(in.reader().AtFrameBoundary());
  EXPECT_EQ(in.reader().FrameStart(), 0u);
  EXPECT_EQ(in.reader().FrameBytesLeft(), 0u);
  std::string got(10, '\0');
  ASSERT_EQ(in.reader().Read(got.data(), got.size()), 0);
  EXPECT_FALSE(in.reader().AtFrameBoundary());
  EXPECT_EQ(in.reader().FrameStart(), at_a);
  EXPECT_EQ(in.reader().FrameBytesLeft(), a.size() - 10);
  got.assign(a.size() - 10, '\0');
  ASSERT_EQ(in.reader().Read(got.data(), got.size()), 0);
  EXPECT_EQ(in.reader().FrameBytesLeft(), 0u);
  ASSERT_EQ(in.reader().VerifyFrameEnd(), 0);
  EXPECT_TRUE(in.reader().AtFrameBoundary());
  EXPECT_EQ(in.reader().FrameStart(), at_b);

  // Into the frame of unknown size by decoding, to its end by a skip.
  ASSERT_EQ(in.reader().Skip(1000), 0);
  EXPECT_FALSE(in.reader().AtFrameBoundary());
  EXPECT_EQ(in.reader().FrameStart(), at_b);
  EXPECT_EQ(in.reader().FrameBytesLeft(), std::nullopt);
  ASSERT_EQ(in.reader().Skip(b.size() - 1000), 0);
  ASSERT_EQ(in.reader().VerifyFrameEnd(), 0);
  EXPECT_TRUE(in.reader().AtFrameBoundary());
  EXPECT_EQ(in.reader().FrameStart(), at_c);
  // The last frame skipped to its end.
  ASSERT_EQ(in.reader().Skip(c.size()), 0);
  ASSERT_EQ(in.reader().VerifyFrameEnd(), 0);
  EXPECT_TRUE(in.reader().AtFrameBoundary());
  EXPECT_EQ(in.reader().FrameStart(), z.size());

  // A reader that starts at a frame counts from there.
  Input from_b(z, at_b);
  EXPECT_EQ(from_b.reader().FrameStart(), at_b);
  got.assign(b.size() + 1, '\0');
  ASSERT_EQ(from_b.reader().Read(got.data(), got.size()), 0);
  EXPECT_TRUE(got == b + c.substr(0, 1));
  EXPECT_EQ(from_b.reader().FrameStart(), at_c);
  EXPECT_EQ(from_b.reader().FrameBytesLeft(), c.size() - 1);

  // After a failure the decoder's state means nothing.
  std::string bad = z;
  bad[at_c - 2] ^= 1;  // b's checksum
  Input damaged(bad, at_b);
  got.assign(b.size(), '\0');
  int rc = damaged.reader().Read(got.data(), got.size());
  if (rc == 0) rc = damaged.reader().VerifyFrameEnd();
  EXPECT_EQ(rc, E_BAD_DATA);
  EXPECT_FALSE(damaged.reader().AtFrameBoundary());
}

// Frames of large entries are decoded whole on workers, several at a time:
// what the reader hands out stays in order whatever the pieces asked for, a
// small frame between them is decoded as it comes, and a damaged frame is
// read again as a stream, so that the reading stops where the damage lies.
TEST(ZstdReaderTest, FramesDecodedAheadComeInOrder) {
  std::vector<Frame> frames;
  for (uint32_t i = 0; i < 9; ++i) {
    size_t size = i == 4 ? 5000 : (1 << 20) + i * 300007;
    frames.push_back({i % 2 ? Random(size, 300 + i) : Text(size, 300 + i)});
  }
  const std::string z = Compress(frames);
  const std::string all = Concat(frames);
  for (const std::vector<size_t>& pieces : {std::vector<size_t>{65536},
                                            std::vector<size_t>{100003, 7, 3 << 20}}) {
    Input in(z);
    std::string out;
    EXPECT_EQ(in.ReadAll(&out, pieces), E_END_ARCHIVE);
    EXPECT_TRUE(out == all);
  }

  // Half-way into a frame decoded ahead: it is known to be whole and sound.
  Input in(z);
  std::string got(frames[0].data.size() / 2, '\0');
  ASSERT_EQ(in.reader().Read(got.data(), got.size()), 0);
  EXPECT_TRUE(in.reader().FrameChecked());
  EXPECT_FALSE(in.reader().AtFrameBoundary());
  EXPECT_EQ(in.reader().FrameStart(), 0u);
  EXPECT_EQ(in.reader().FrameBytesLeft(), frames[0].data.size() - got.size());
  // A skip through frames decoded ahead and beyond them lands right.
  const size_t skip = frames[0].data.size() + frames[1].data.size();
  ASSERT_EQ(in.reader().Skip(skip), 0);
  got.assign(1000, '\0');
  ASSERT_EQ(in.reader().Read(got.data(), got.size()), 0);
  EXPECT_TRUE(got == all.substr(frames[0].data.size() / 2 + skip, 1000));

  // The seventh frame's checksum broken: everything before it comes out,
  // and of it what the stream decoder hands out before it meets the
  // checksum, then the failure.
  std::string damaged = z;
  damaged[FrameOffset(z, 7) - 1] ^= 0x01;
  Input bad(damaged);
  std::string out;
  EXPECT_EQ(bad.ReadAll(&out, {100003}), E_BAD_DATA);
  size_t before = 0;
  for (int i = 0; i < 6; ++i) before += frames[i].data.size();
  EXPECT_GT(out.size(), before);
  EXPECT_LE(out.size(), before + frames[6].data.size());
  EXPECT_TRUE(out == all.substr(0, out.size()));
}

}  // namespace
}  // namespace qarvtc
