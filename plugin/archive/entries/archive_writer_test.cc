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

// Small entries share a group frame; data of 1 MiB and more closes the group
// and gets a frame of its own after its header's, so that a reader can pass
// over it by its declared size. The end blocks have a frame of their own.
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
      EncodeHeader(dir) + EncodeHeader(files[0].entry) + files[0].data + std::string(24, '\0') +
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

// A group takes entries until the next one would take it past kGroupSize:
// the frames' contents are the tar stream cut at those entries, each frame
// declaring its size and checked.
TEST_F(ArchiveWriterTest, GroupsAreCutAtTheBound) {
  // Data of this size makes an entry of exactly 1 MiB with its header.
  const uint64_t mib_entry = (uint64_t{1} << 20) - kTarBlock;
  const uint64_t mib = uint64_t{1} << 20;
  struct Case {
    const char* what;
    std::vector<uint64_t> sizes;           // the files' data sizes, in order
    std::vector<uint64_t> frame_contents;  // the frames' content sizes, end included
  };
  const std::vector<Case> cases = {
      {"no entries: the end alone", {}, {1024}},
      {"a few small files: one group", {1000, 0, 5}, {1536 + 512 + 1024, 1024}},
      {"the bound reached exactly at an entry's end",
       std::vector<uint64_t>(16, mib_entry),
       {16 * mib, 1024}},
      {"the next entry starts a group",
       [&] {
         std::vector<uint64_t> v(16, mib_entry);
         v.push_back(100);
         return v;
       }(),
       {16 * mib, 1024, 1024}},
      {"an entry one block too many for the group",
       [&] {
         std::vector<uint64_t> v(15, mib_entry);
         v.push_back(mib_entry + 1);
         return v;
       }(),
       {15 * mib, mib + 512, 1024}},
      {"a large file between groups", {100, kOwnFrameSize, 100}, {1024, 512, mib, 1024, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink out;
    ArchiveWriter writer(out, CompressionSettings{});
    std::string tar;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      TarEntry entry = FileEntry("f" + std::to_string(i), c.sizes[i]);
      const std::string data = testdata::RandomBytes(static_cast<size_t>(c.sizes[i]), i);
      tar += EncodeHeader(entry) + data + std::string(PaddedSize(data.size()) - data.size(), '\0');
      StringData source(data);
      ASSERT_EQ(0, writer.AddFile(entry, source, progress_, L"x"));
    }
    ASSERT_EQ(0, writer.Finish());
    tar += EncodeEnd();
    std::vector<Frame> frames = Frames(out.bytes());
    std::vector<uint64_t> contents;
    std::string joined;
    for (const Frame& frame : frames) {
      EXPECT_TRUE(frame.checksum);
      contents.push_back(frame.content_size);
      joined += frame.content;
    }
    EXPECT_EQ(c.frame_contents, contents);
    EXPECT_TRUE(joined == tar);
  }
}

// Header blocks larger than a group (pax records of many MiB) get a frame of
// their own, between the groups around them.
TEST_F(ArchiveWriterTest, HeadersLargerThanAGroupHaveAFrameOfTheirOwn) {
  MemorySink out;
  ArchiveWriter writer(out, CompressionSettings{});
  const std::string small = EncodeHeader(FileEntry("a", 0));
  const std::string huge(static_cast<size_t>(kGroupSize) + kTarBlock, 'h');
  ASSERT_EQ(0, writer.AddHeader(small));
  ASSERT_EQ(0, writer.AddHeader(huge));
  ASSERT_EQ(0, writer.AddHeader(small));
  ASSERT_EQ(0, writer.Finish());
  std::vector<Frame> frames = Frames(out.bytes());
  ASSERT_EQ(4u, frames.size());
  EXPECT_TRUE(frames[0].content == small);
  EXPECT_TRUE(frames[1].content == huge);
  EXPECT_TRUE(frames[2].content == small);
  EXPECT_TRUE(frames[3].content == EncodeEnd());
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
