#include "plugin/archive/entries/archive_writer.h"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // frame headers
#include <zstd.h>

#include <string>
#include <vector>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/test_data.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

class StringData : public EntryData {
 public:
  explicit StringData(std::string bytes) : bytes_(std::move(bytes)) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = std::min(n, bytes_.size() - pos_);
    memcpy(buf, bytes_.data() + pos_, *got);
    pos_ += *got;
    return 0;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

struct Frame {
  unsigned long long content_size;
  bool checksum;
  std::string content;
};

// The zstd frames of a file, each decoded on its own.
std::vector<Frame> Frames(const std::string& bytes) {
  std::vector<Frame> frames;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const char* src = bytes.data() + pos;
    size_t size = ZSTD_findFrameCompressedSize(src, bytes.size() - pos);
    if (ZSTD_isError(size)) {
      ADD_FAILURE() << "no zstd frame at " << pos;
      break;
    }
    ZSTD_frameHeader header;
    EXPECT_EQ(0u, ZSTD_getFrameHeader(&header, src, size));
    Frame frame{header.frameContentSize, header.checksumFlag != 0, {}};
    if (frame.content_size != ZSTD_CONTENTSIZE_UNKNOWN) {
      frame.content.resize(frame.content_size);
      EXPECT_EQ(frame.content_size, ZSTD_decompress(frame.content.data(), frame.content.size(), src, size));
    }
    frames.push_back(std::move(frame));
    pos += size;
  }
  return frames;
}

TarEntry FileEntry(const std::string& name, uint64_t size) {
  TarEntry entry;
  entry.name = name;
  entry.size = size;
  entry.mtime = 1600000000;
  return entry;
}

class ArchiveWriterTest : public ::testing::Test {
 protected:
  Progress progress_;
};

// Each entry starts a frame; data of 1 MiB and more gets a frame of its own so
// that a reader can pass over it by its declared size.
TEST_F(ArchiveWriterTest, FramesFollowTheEntries) {
  TarEntry dir;
  dir.name = "d";
  dir.type = EntryType::kDirectory;
  dir.mode = 0755;
  struct Case {
    TarEntry entry;
    std::string data;
  };
  std::vector<Case> files = {
      {FileEntry("d/small", 1000), testdata::RandomBytes(1000)},
      {FileEntry("just-under", kOwnFrameSize - 1), testdata::RandomBytes(kOwnFrameSize - 1)},
      {FileEntry("big", kOwnFrameSize), testdata::RandomBytes(kOwnFrameSize)},
      {FileEntry("empty", 0), ""},
  };
  MemorySink out;
  ArchiveWriter writer(out, CompressionSettings{});
  ASSERT_EQ(0, writer.AddDirectory(dir));
  for (Case& c : files) {
    StringData data(c.data);
    ASSERT_EQ(0, writer.AddFile(c.entry, data, progress_, L"x"));
  }
  ASSERT_EQ(0, writer.Finish());

  std::vector<Frame> frames = Frames(out.bytes());
  std::vector<std::string> expected = {
      EncodeHeader(dir),
      EncodeHeader(files[0].entry) + files[0].data + std::string(24, '\0'),
      EncodeHeader(files[1].entry) + files[1].data + std::string(1, '\0'),
      EncodeHeader(files[2].entry),
      files[2].data,
      EncodeHeader(files[3].entry),
      std::string(1024, '\0'),
  };
  ASSERT_EQ(expected.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(frames[i].checksum);
    EXPECT_EQ(expected[i].size(), frames[i].content_size);
    EXPECT_TRUE(frames[i].content == expected[i]);
  }
}

// A source that gives fewer or more bytes than the header announced (a file
// changed while it was packed) must not produce an entry.
TEST_F(ArchiveWriterTest, DataOfTheWrongLengthFails) {
  for (size_t actual : {99u, 101u}) {
    SCOPED_TRACE(actual);
    MemorySink out;
    ArchiveWriter writer(out, CompressionSettings{});
    StringData data(std::string(actual, 'a'));
    EXPECT_EQ(E_EREAD, writer.AddFile(FileEntry("f", 100), data, progress_, L"f"));
  }
}

}  // namespace
}  // namespace qarvtc
