#include "plugin/archive/archive_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/archive/names.h"
#include "plugin/archive/pack.h"
#include "plugin/archive/test_data.h"
#include "testkit/files.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

struct Seen {
  std::string name;
  std::optional<std::pair<uint64_t, uint64_t>> own;
  std::string data;
};

// Walks the reader to its end; with `data`, each entry's data is read too.
std::vector<Seen> Walk(ArchiveReader& reader, bool data) {
  std::vector<Seen> seen;
  for (;;) {
    TarEntry entry;
    int rc = reader.Next(&entry);
    if (rc == E_END_ARCHIVE) return seen;
    EXPECT_EQ(rc, 0);
    if (rc) return seen;
    seen.push_back({entry.name, reader.OwnFrames(), {}});
    std::string buf(1 << 16, '\0');
    for (size_t got = 1; data && got > 0;) {
      EXPECT_EQ(reader.ReadData(buf.data(), buf.size(), &got), 0);
      seen.back().data.append(buf.data(), got);
    }
  }
}

// A pass after Rewind sees what the first pass saw, large entries whose data
// was passed over included, and reads their data whole, with the reader's
// own settings.
TEST(ArchiveReaderTest, RewindGivesTheSameEntriesAgain) {
  testkit::TempDir dir;
  // Entries in a frame of their own, and with their data in frames of their
  // own (one frame, and two).
  const std::vector<std::pair<std::string, std::string>> files = {
      {"small.txt", testdata::TextBytes(3000)},
      {"big.bin", testdata::RandomBytes((17 << 20) + 5)},
      {"mid.bin", testdata::RandomBytes(1 << 20, 2)},
  };
  testkit::MakeDir(dir / "src");
  PackRequest request;
  request.archive = AnsiToWide(dir / "a.qarv");
  request.src_path = AnsiToWide(dir / "src");
  for (const auto& [name, data] : files) {
    testkit::WriteFile(dir / ("src/" + name), data);
    request.names.push_back(AnsiToWide(name));
  }
  Progress progress;
  ASSERT_EQ(Pack(request, CompressionSettings{3, 2}, progress), 0);

  ArchiveReader reader(/*threads=*/2);
  ASSERT_EQ(reader.Open(request.archive), 0);
  const std::vector<Seen> first = Walk(reader, /*data=*/false);
  ASSERT_EQ(first.size(), files.size());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(reader.Rewind(), 0);
    EXPECT_EQ(reader.threads(), 2);
    const std::vector<Seen> again = Walk(reader, /*data=*/true);
    ASSERT_EQ(again.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(again[i].name, files[i].first);
      EXPECT_EQ(again[i].own, first[i].own) << again[i].name;
      EXPECT_TRUE(again[i].own.has_value()) << again[i].name;
      EXPECT_TRUE(again[i].data == files[i].second) << again[i].name;
    }
  }
}

}  // namespace
}  // namespace qarvtc
