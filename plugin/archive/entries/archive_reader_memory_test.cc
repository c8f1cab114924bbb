// Archives made to exhaust memory, read as a host lists, tests and extracts
// them: each gives a result code, and the reading's peak memory stays far
// below the budget whatever the file declares or holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/entries/group_frames.h"
#include "plugin/archive/ops/delete.h"
#include "plugin/archive/ops/extract.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/testing/peak_memory.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/testing/test_tar.h"
#include "plugin/archive/zstd/zstd_writer.h"
#include "plugin/platform/file.h"
#include "plugin/platform/system.h"
#include "testkit/files.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// A tar of one file that comes to exactly 1 MiB with its end blocks.
std::string OneMiBTar() {
  const size_t data = (size_t{1} << 20) - 3 * kTarBlock;
  return testtar::OneFileTar("big.bin", testdata::TextBytes(data));
}

std::string LE(uint64_t value, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(value >> (8 * i));
  return s;
}

// Raw blocks of at most 128 KiB holding data, the last one marked last.
std::string RawBlocks(const std::string& data) {
  std::string out;
  const size_t kBlock = size_t{128} << 10;
  for (size_t at = 0; at < data.size(); at += kBlock) {
    const size_t n = std::min(kBlock, data.size() - at);
    const bool last = at + n == data.size();
    out += LE((uint64_t{n} << 3) | (last ? 1 : 0), 3) + data.substr(at, n);
  }
  return out;
}

const char kMagic[] = "\x28\xB5\x2F\xFD";

// Writes the frame header, then `empty` empty raw blocks, then the blocks.
void WriteFrame(File& out, const std::string& header, uint64_t empty, const std::string& blocks) {
  ASSERT_TRUE(out.WriteAll(header.data(), header.size()));
  const std::string chunk(3 << 20, '\0');  // a million empty raw blocks
  for (uint64_t left = empty * 3; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    ASSERT_TRUE(out.WriteAll(chunk.data(), n));
    left -= n;
  }
  ASSERT_TRUE(out.WriteAll(blocks.data(), blocks.size()));
}

// Lists every entry: the first code other than 0 (E_END_ARCHIVE when all is well).
int List(const std::wstring& path) {
  ArchiveReader reader(2);
  if (int rc = reader.Open(path)) return rc;
  TarEntry entry;
  int rc;
  while ((rc = reader.Next(&entry)) == 0) {
  }
  return rc;
}

// Reads every entry's data to its end, then the archive's end.
int ListAndRead(const std::wstring& path) {
  ArchiveReader reader(2);
  if (int rc = reader.Open(path)) return rc;
  TarEntry entry;
  std::string buf(1 << 16, '\0');
  int rc;
  while ((rc = reader.Next(&entry)) == 0) {
    size_t got = 0;
    do {
      if (int data = reader.ReadData(buf.data(), buf.size(), &got)) return data;
    } while (got > 0);
  }
  return rc;
}

// Extracts every entry into dir (which ends in a separator), as a host
// extracting all does.
int ExtractAll(const std::wstring& path, const std::wstring& dir) {
  ArchiveReader reader(2);
  if (int rc = reader.Open(path)) return rc;
  FrameChecks checks(reader);
  Extracted made;
  Progress progress;
  std::wstring link;
  TarEntry entry;
  int rc;
  for (int n = 0; (rc = reader.Next(&entry)) == 0; ++n) {
    if (int data = ExtractEntry(reader, checks, made, dir + std::to_wstring(n), 1, progress,
                                &link)) {
      return data;
    }
  }
  return rc;
}

TEST(ArchiveReaderMemoryTest, HostileFramesStayWithinBounds) {
  const std::string tar = OneMiBTar();
  // A frame of one segment declaring 1 MiB: its window is its content.
  const std::string one_mib = std::string(kMagic) + "\xA0" + LE(tar.size(), 4);
  // A frame declaring 1 TiB, with a window of 1 MiB.
  const std::string one_tib = std::string(kMagic) + "\xC0\x50" + LE(uint64_t{1} << 40, 8);
  const struct {
    const char* name;
    std::string header;
    uint64_t empty_blocks;
    int list_rc;
    int test_rc;  // testing and extracting
  } cases[] = {
      // Far more compressed bytes than any encoder makes of 1 MiB: the frame
      // cannot be held whole, and is decoded as a stream.
      {"20 million empty blocks", one_mib, 20'000'000, E_END_ARCHIVE, E_END_ARCHIVE},
      // Decoded as a stream too; it ends short of what it declares.
      {"content declared larger than the budget", one_tib, 0, E_BAD_ARCHIVE, E_BAD_DATA},
  };
  // Reading the first MiB-sized frame, any way, takes a few MiB: the input
  // buffer, the window and a frame held whole.
  const size_t kBound = size_t{48} << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file;
    ASSERT_TRUE(file.Create(L"", L"archive_reader_memory_test"));
    WriteFrame(file.file(), c.header, c.empty_blocks, RawBlocks(tar));
    int rc = 0;
    EXPECT_LT(testmemory::PeakGrowth([&] { return List(file.path()); }, &rc), kBound);
    EXPECT_EQ(rc, c.list_rc);
    EXPECT_LT(testmemory::PeakGrowth([&] { return ListAndRead(file.path()); }, &rc), kBound);
    EXPECT_EQ(rc, c.test_rc);
    testkit::TempDir out;
    EXPECT_LT(testmemory::PeakGrowth([&] { return ExtractAll(file.path(), AnsiToWide(out / "")); }, &rc),
              kBound);
    EXPECT_EQ(rc, c.test_rc);
  }
}

// The header of an entry of no data, or of a hard link to `target`.
std::string EmptyEntryHeader(const std::string& name, const std::string& target = "") {
  TarEntry entry;
  entry.name = name;
  entry.type = target.empty() ? EntryType::kFile : EntryType::kHardLink;
  entry.link_target = target;
  entry.mode = 0644;
  return EncodeHeader(entry);
}

// The entries after the many: a file of kTailData, a link to it, a link to
// that link, and a link to the first entry.
const char kTailData[] = "hello";
constexpr uint64_t kTailDataSize = sizeof kTailData - 1;

// An archive as peers write it, one frame of `count` empty files, with names
// of at least `name_length` bytes (in pax headers beyond 100), then the tail
// entries.
void WriteManyEntries(File& out, uint64_t count, size_t name_length) {
  ZstdWriter writer(out, {1, 1});
  ASSERT_EQ(writer.BeginFrame(), 0);
  std::string batch;
  std::string first;
  for (uint64_t i = 0; i < count; ++i) {
    std::string name = "d" + std::to_string(i % 100) + "/f" + std::to_string(i);
    if (name.size() < name_length) name.insert(0, name_length - name.size(), 'n');
    if (i == 0) first = name;
    batch += EmptyEntryHeader(name);
    if (batch.size() >= (size_t{1} << 20)) {
      ASSERT_EQ(writer.Write(batch.data(), batch.size()), 0);
      batch.clear();
    }
  }
  TarEntry data;
  data.name = "tail/data";
  data.size = kTailDataSize;
  batch += EncodeHeader(data) + kTailData + std::string(kTarBlock - kTailDataSize, '\0');
  batch += EmptyEntryHeader("tail/link", "tail/data");
  batch += EmptyEntryHeader("tail/link2", "tail/link");
  batch += EmptyEntryHeader("tail/first", first);
  batch += EncodeEnd();
  ASSERT_EQ(writer.Write(batch.data(), batch.size()), 0);
  ASSERT_EQ(writer.EndFrame(), 0);
}

// Lists every entry as List does, and checks the tail's hard links: each
// gets the size of the file it names, found however far back it is.
// kWrongLink when one does not.
constexpr int kWrongLink = 99;
int ListWithLinks(const std::wstring& path, uint64_t count) {
  ArchiveReader reader(2);
  if (int rc = reader.Open(path)) return rc;
  TarEntry entry;
  int rc;
  while ((rc = reader.Next(&entry)) == 0) {
    if (entry.type != EntryType::kHardLink) continue;
    const bool first = entry.name == "tail/first";
    if (reader.LinkTarget() != (first ? 0 : count) || entry.size != (first ? 0 : kTailDataSize)) {
      return kWrongLink;
    }
  }
  return rc;
}

// Listing, testing and deleting from archives of many entries and of long
// names take memory that follows neither: what a walk remembers per name is
// held in tables of bounded size, and names past them are found by walking
// again. Each step's peak is checked against the budget, and against what the
// same step takes on an archive of a thousand short names.
struct ManyCase {
  const char* name;
  uint64_t count;
  size_t name_length;
};
enum { kList, kTest, kDeleteMissing, kDelete, kSteps };
const char* const kStepNames[kSteps] = {"list", "test", "delete a name not there",
                                        "delete the linked file"};

// Writes the case's archive and runs each step on it, its peak in peaks.
void RunSteps(const ManyCase& c, size_t (&peaks)[kSteps]) {
  SCOPED_TRACE(c.name);
  testkit::TempDir dir;
  const std::wstring path = AnsiToWide(dir / "many.tar.zst");
  {
    File out;
    ASSERT_TRUE(out.CreateNew(path));
    WriteManyEntries(out, c.count, c.name_length);
    ASSERT_TRUE(out.Close());
  }
  auto remove = [&](const std::wstring& name) {
    Progress progress;
    return DeleteEntries(path, {name}, CompressionSettings{1, 2}, progress);
  };
  const struct {
    std::function<int()> work;
    int rc;
  } steps[kSteps] = {
      {[&] { return ListWithLinks(path, c.count); }, E_END_ARCHIVE},
      {[&] { return ListAndRead(path); }, E_END_ARCHIVE},
      {[&] { return remove(L"not-there"); }, 0},
      {[&] { return remove(std::wstring(L"tail") + kPathSeparator + L"data"); }, 0},
  };
  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE(kStepNames[step]);
    int rc = 0;
    peaks[step] = testmemory::PeakGrowth(steps[step].work, &rc);
    EXPECT_EQ(rc, steps[step].rc);
    std::printf("%s, %s: peak %zu KiB\n", c.name, kStepNames[step], peaks[step] >> 10);
    EXPECT_LT(peaks[step], kMemoryBudget);
  }
  // The links kept their bytes: the first one carries them now, and the
  // one that named it is as stored.
  ArchiveReader reader(1);
  ASSERT_EQ(reader.Open(path), 0);
  TarEntry entry;
  uint64_t seen = 0;
  while (reader.Next(&entry) == 0) {
    if (entry.name == "tail/link" || entry.name == "tail/link2") {
      ++seen;
      EXPECT_EQ(entry.size, kTailDataSize) << entry.name;
      EXPECT_EQ(entry.type, entry.name == "tail/link" ? EntryType::kFile : EntryType::kHardLink);
    }
  }
  EXPECT_EQ(seen, 2u);
}

// The steps on the large archive take no more than on the small one, but for
// the tables of names a walk and a rewrite hold at most: the reader's (up to
// 32 MiB), the kept links' two (16 MiB each) and the reader of a walk that
// looks for a name the tables no longer hold (32 MiB), with room for each to
// grow. A rewrite of a large archive also fills groups side by side, which
// one of the small archive never needs: a group's content and its compressed
// bytes for the group filling and one for each of the two workers.
void ExpectBoundedAsAThousand(const ManyCase& large) {
  const size_t kGroupSlot = 2 * static_cast<size_t>(kGroupSize);
  const size_t kGrowth = (size_t{128} << 20) + 3 * kGroupSlot;
  size_t small[kSteps] = {};
  size_t peaks[kSteps] = {};
  RunSteps({"a thousand entries, to compare with", 1'000, 20}, small);
  RunSteps(large, peaks);
  for (int step = 0; step < kSteps; ++step) {
    EXPECT_LT(peaks[step], small[step] + kGrowth) << large.name << ", " << kStepNames[step];
  }
}

// Natively the million entries take seconds, in the optimised build (the
// memory of a sanitized one follows its quarantine, not the code), which sets
// QARV_MANY_ENTRIES; the Windows builds leave them out.
TEST(ArchiveReaderMemoryTest, AMillionEntriesStayWithinBounds) {
  if (!std::getenv("QARV_MANY_ENTRIES")) GTEST_SKIP() << "QARV_MANY_ENTRIES is not set";
  ExpectBoundedAsAThousand({"a million entries", 1'000'000, 20});
}

TEST(ArchiveReaderMemoryTest, LongNamesStayWithinBounds) {
  ExpectBoundedAsAThousand({"20,000 names of 32 KB", 20'000, 32'000});
}

}  // namespace
}  // namespace qarvtc
