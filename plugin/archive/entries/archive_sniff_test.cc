#include "plugin/archive/entries/archive_sniff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/testing/test_tar.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "plugin/archive/zstd/stream_head.h"
#include "plugin/archive/zstd/zstd_format.h"

namespace qarvtc {
namespace {

using testtar::OneFileTar;
using testframes::Compress;
using testframes::Skippable;

// Counts the bytes read through it.
class CountingInput : public MemoryInput {
 public:
  using MemoryInput::MemoryInput;
  int ReadSome(void* buf, size_t n, size_t* got) override {
    int rc = MemoryInput::ReadSome(buf, n, got);
    read_ += *got;
    return rc;
  }
  size_t read() const { return read_; }

 private:
  size_t read_ = 0;
};

// A frame declaring a 128 MiB window and no content size, holding `content`
// in one raw block, without a checksum.
std::string WideWindowFrame(const std::string& content) {
  std::string f = {'\x28', '\xB5', '\x2F', '\xFD', '\x00', static_cast<char>((27 - 10) << 3)};
  const uint32_t header = static_cast<uint32_t>(content.size()) << 3 | 1;  // raw, last
  for (int i = 0; i < 3; ++i) f += static_cast<char>(header >> (8 * i));
  return f + content;
}

// `n` empty raw blocks, then one holding `content` and ending the frame.
std::string EmptyBlocksFrame(size_t n, const std::string& content) {
  std::string f = {'\x28', '\xB5', '\x2F', '\xFD', '\x00', '\x38'};  // a 128 KiB window
  for (size_t i = 0; i < n; ++i) f.append(3, '\0');
  const uint32_t header = static_cast<uint32_t>(content.size()) << 3 | 1;  // raw, last
  for (int i = 0; i < 3; ++i) f += static_cast<char>(header >> (8 * i));
  return f + content;
}

TEST(ArchiveSniffTest, JudgesTheFirstTarBlock) {
  const std::string small_tar = OneFileTar("a.txt", "hello");
  // A tar whose first compressed block is far larger than a few KiB.
  const std::string big_tar = OneFileTar("r.bin", testdata::RandomBytes(300000, 5));
  const std::string text = testdata::WordBytes(3000, 6);
  // A compressed log: no tar, its first block far larger than a few KiB.
  const std::string log = testdata::WordBytes(3000000, 7);
  // A v7 header: no magic, a right checksum.
  std::string v7_tar = small_tar;
  std::memset(&v7_tar[257], 0, 8);
  std::memset(&v7_tar[148], ' ', 8);
  unsigned sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) sum += static_cast<unsigned char>(v7_tar[i]);
  snprintf(&v7_tar[148], 8, "%06o", sum);
  std::string v7_bad_sum = v7_tar;
  v7_bad_sum[0] ^= 1;
  const struct {
    const char* name;
    std::string bytes;
    bool archive;
  } cases[] = {
      {"tar in a frame", Compress({{small_tar}}), true},
      {"tar in frames, header first", Compress({{small_tar.substr(0, 512)}, {small_tar.substr(512)}}),
       true},
      {"tar header across frames", Compress({{small_tar.substr(0, 100)}, {small_tar.substr(100)}}), true},
      {"skippable frames first", Skippable("x") + Skippable(std::string(100000, 's')) + Compress({{small_tar}}),
       true},
      {"only the end blocks", Compress({{std::string(1024, '\0')}}), true},
      {"a v7 header first", Compress({{v7_tar}}), true},
      {"no magic and a wrong checksum", Compress({{v7_bad_sum}}), false},
      {"a first block far larger than a few KiB", Compress({{big_tar}}), true},
      {"a compressed log, its first block far larger than a few KiB", Compress({{log}}), false},
      {"compressed text", Compress({{text}}), false},
      {"compressed text, cut short", Compress({{text}}).substr(0, 40), false},
      {"a tar, not compressed", small_tar, false},
      {"the magic alone", Compress({{small_tar}}).substr(0, 4), false},
      {"empty", "", false},
      {"a skippable frame running past the end", Skippable(std::string(100, 's')).substr(0, 50), false},
      {"a frame shorter than a tar block", Compress({{"short"}}), false},
      {"tar in a frame declaring a 128 MiB window", WideWindowFrame(small_tar), true},
      {"a 128 MiB window, then a raw block's header alone",
       WideWindowFrame(std::string(1000, 'x')).substr(0, 9), false},
      {"tar in a frame declaring a 256 MiB window", [&] {
         std::string f = WideWindowFrame(small_tar);
         f[5] = static_cast<char>((28 - 10) << 3);
         return f;
       }(), false},
      // Empty blocks past what is read: opening the file tells.
      {"tar after more empty blocks than are read", EmptyBlocksFrame(kHeadReadLimit / 3, small_tar), true},
      {"only empty blocks, to the end of what is read",
       EmptyBlocksFrame(kHeadReadLimit / 3, small_tar).substr(0, kHeadReadLimit), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingInput in(c.bytes);
    ResetPeakCharged();
    const size_t charged = Charged();
    EXPECT_EQ(LooksLikeArchive(in), c.archive);
    // The magic number, then the frames as far as the first tar block, and
    // one byte past what is read to tell whether the file goes on.
    EXPECT_LE(in.read(), 4 + kHeadReadLimit + 1);
    // The decoder's context and one block are charged while it looks at
    // zstd frames, the same whatever they declare, and given back.
    const bool zstd = c.bytes.size() >= 4 && IsZstdMagic(reinterpret_cast<const uint8_t*>(c.bytes.data()));
    EXPECT_EQ(PeakCharged() - charged, zstd ? StreamHeadMemory() : 0);
    EXPECT_EQ(Charged(), charged);
  }
  // libzstd's context (about 95 KiB in 64 bits), a compressed block and the
  // bytes it decodes to.
  EXPECT_LE(StreamHeadMemory(), size_t{400} << 10);
  MemoryInput failing(Compress({{small_tar}}));
  failing.FailReadsFrom(0);
  EXPECT_FALSE(LooksLikeArchive(failing));
  MemoryInput failing_later(Compress({{big_tar}}));
  failing_later.FailReadsFrom(1000);
  EXPECT_FALSE(LooksLikeArchive(failing_later));
}

}  // namespace
}  // namespace qarvtc
