#include "plugin/archive/entries/archive_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/archive/entries/tar_frame_check.h"
#include "plugin/archive/ops/extract.h"
#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/ops/pack.h"
#include "plugin/archive/testing/test_archive.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "plugin/archive/zstd/zstd_writer.h"
#include "plugin/platform/file.h"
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

std::string Padded(const std::string& data) {
  return data + std::string(PaddedSize(data.size()) - data.size(), '\0');
}

std::string FileHeader(const std::string& name, uint64_t size) {
  TarEntry entry;
  entry.name = name;
  entry.type = EntryType::kFile;
  entry.size = size;
  entry.mode = 0644;
  return EncodeHeader(entry);
}

// Zstd frames, one per piece, each declaring its size, with its checksum.
std::string Frames(const std::vector<std::string>& pieces) {
  MemorySink out;
  ZstdWriter writer(out, {});
  for (const std::string& piece : pieces) {
    EXPECT_EQ(writer.BeginFrame(piece.size()), 0);
    EXPECT_EQ(writer.Write(piece.data(), piece.size()), 0);
    EXPECT_EQ(writer.EndFrame(), 0);
  }
  return out.bytes();
}

// "big" with its data in frames of its own (decoded on workers when
// extracted), "link" a hard link to it (read through a second reader), then
// "a" and "b" in one frame with the end (checked apart from the walk).
std::string LaidOut(const std::string& big, const std::string& a, const std::string& b) {
  TarEntry link;
  link.name = "link";
  link.type = EntryType::kHardLink;
  link.link_target = "big";
  link.mode = 0644;
  const std::string data = Padded(big);
  return Frames({FileHeader("big", big.size()), data.substr(0, kMaxFrameSize),
                 data.substr(kMaxFrameSize), EncodeHeader(link),
                 FileHeader("a", a.size()) + Padded(a) + FileHeader("b", b.size()) + Padded(b) +
                     EncodeEnd()});
}

// Counts the reads of files while it lives, failing none.
class CountReads : public FileFaults {
 public:
  CountReads() { SetFileFaults(this); }
  ~CountReads() override { SetFileFaults(nullptr); }
  bool Allow(FileOp op) override {
    if (op == FileOp::kRead) ++reads_;
    return true;
  }
  int reads() const { return reads_; }

 private:
  std::atomic<int> reads_{0};
};

// A walk over small entries, each in a frame of its own, passes their data
// by jumping to the next frame and measures each entry's frames by their
// headers: both come from the compressed bytes read already, not from reads
// of their own. Every entry still comes with its frames, and its data.
TEST(ArchiveReaderTest, SmallEntriesAreWalkedFromTheBytesReadAlready) {
  testkit::TempDir dir;
  constexpr int kEntries = 1000;
  std::vector<std::string> pieces;
  std::vector<std::string> data;
  for (int i = 0; i < kEntries; ++i) {
    data.push_back(testdata::TextBytes(200 + i));
    pieces.push_back(FileHeader("f" + std::to_string(i), data.back().size()) +
                     Padded(data.back()));
  }
  pieces.push_back(EncodeEnd());
  const std::string archive = dir / "small.qarv";
  testkit::WriteFile(archive, Frames(pieces));

  ArchiveReader reader(/*threads=*/2);
  ASSERT_EQ(reader.Open(AnsiToWide(archive)), 0);
  std::vector<Seen> seen;
  int reads = 0;
  {
    CountReads count;
    seen = Walk(reader, /*data=*/false);
    reads = count.reads();
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kEntries));
  for (const Seen& entry : seen) EXPECT_TRUE(entry.own.has_value()) << entry.name;
  // The whole archive is a few reads' worth; a read per entry is the fault.
  EXPECT_LT(reads, 10);

  ASSERT_EQ(reader.Rewind(), 0);
  seen = Walk(reader, /*data=*/true);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) EXPECT_TRUE(seen[i].data == data[i]) << seen[i].name;
}

// Every reader of an archive reads the file that was opened: once another
// archive has taken its name (as a rewrite puts a new archive in place), the
// workers, the frame checks, the walk of frames, a second reader for a hard
// link and a new pass still read the old one, at its offsets.
TEST(ArchiveReaderTest, EveryReadGoesToTheFileOpenedWhenAnotherTakesItsName) {
  testkit::TempDir dir;
  const std::string big = testdata::RandomBytes((17 << 20) + 5, 1);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"big", big}, {"link", big}, {"a", "first file"}, {"b", "second file"}};
  const std::string path = dir / "a.qarv";
  testkit::WriteFile(path, LaidOut(big, "first file", "second file"));
  // Stored frames of the same sizes with other bytes, which pass their checks
  // when read at the old offsets, and a last frame that fails its check.
  std::string other = LaidOut(testdata::RandomBytes(big.size(), 2), "first file", "second file");
  other[other.size() - 10] ^= 0x55;

  ArchiveReader reader(/*threads=*/2);
  ASSERT_EQ(reader.Open(AnsiToWide(path)), 0);
  FrameChecks checks(reader);
  {
    TempFile replacement;
    ASSERT_TRUE(replacement.Create(AnsiToWide(dir.path()), L"a.qarv"));
    ASSERT_TRUE(replacement.file().WriteAll(other.data(), other.size()));
    ASSERT_TRUE(replacement.file().Close());
    if (!replacement.MoveOver(AnsiToWide(path))) {
      GTEST_SKIP() << "this system does not let an open file's name be taken";
    }
  }
  ASSERT_EQ(testkit::ReadFile(path).size(), other.size());
  Extracted made;
  Progress progress;
  std::wstring link;
  for (const auto& [name, data] : expected) {
    SCOPED_TRACE(name);
    TarEntry entry;
    ASSERT_EQ(reader.Next(&entry), 0);
    EXPECT_EQ(entry.name, name);
    const std::string out = dir / ("out-" + name);
    ASSERT_EQ(ExtractEntry(reader, checks, made, AnsiToWide(out), 1, progress, &link),
              0);
    EXPECT_TRUE(testkit::ReadFile(out) == data);
  }
  TarEntry entry;
  EXPECT_EQ(reader.Next(&entry), E_END_ARCHIVE);
  ASSERT_EQ(reader.Rewind(), 0);
  const std::vector<Seen> again = Walk(reader, /*data=*/true);
  ASSERT_EQ(again.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(again[i].name, expected[i].first);
    // A hard link reads as empty: its bytes are those of the file it names.
    const std::string data = expected[i].first == "link" ? "" : expected[i].second;
    EXPECT_TRUE(again[i].data == data) << again[i].name;
  }
}

// Damage inside a group frame stays with that group: its entries up to the
// damage read as they are, the entry that meets it fails with E_BAD_DATA,
// and the walk goes on after the group, whose later entries go with it. The
// other groups' entries read whole. A group of 1 MiB and more is decoded
// ahead on a worker first and then read again as a stream.
TEST(ArchiveReaderTest, DamageInAGroupStaysWithIt) {
  using testarchive::FileItem;
  testkit::TempDir dir;
  const std::vector<testarchive::Item> items = {
      FileItem("a", testdata::WordBytes(3000, 1)),    FileItem("b", "bee"),
      FileItem("c", testdata::WordBytes(700000, 2)),  FileItem("d", testdata::WordBytes(600000, 3)),
      FileItem("e", testdata::WordBytes(900, 4)),
  };
  auto bytes = [&](size_t i) { return testarchive::TarBytes({items[i]}, /*end=*/false); };
  const std::string sound = testarchive::Frames(
      {bytes(0) + bytes(1), bytes(2) + bytes(3), bytes(4), EncodeEnd()});
  const std::vector<size_t> at = testframes::FrameStarts(sound);
  const struct {
    const char* what;
    size_t flip;  // the byte flipped
  } cases[] = {
      {"the group's checksum", at[2] - 1},
      {"a block in the middle of the group", at[1] + (at[2] - at[1]) / 2},
  };
  for (int threads : {1, 4}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      std::string damaged = sound;
      damaged[c.flip] ^= 0x10;
      testkit::WriteFile(dir / "damaged.qarv", damaged);
      ArchiveReader reader(threads);
      ASSERT_EQ(reader.Open(AnsiToWide(dir / "damaged.qarv")), 0);
      std::vector<std::string> good, bad;
      int rc;
      for (;;) {
        TarEntry entry;
        rc = reader.Next(&entry);
        if (rc) break;
        std::string data, buf(1 << 16, '\0');
        int read = 0;
        for (size_t got = 1; got > 0 && read == 0;) {
          read = reader.ReadData(buf.data(), buf.size(), &got);
          data.append(buf.data(), got);
        }
        if (read == 0 && entry.name != "c" && entry.name != "d") {
          const auto it = std::find_if(items.begin(), items.end(),
                                       [&](const testarchive::Item& i) { return i.entry.name == entry.name; });
          EXPECT_TRUE(data == it->data) << entry.name;
        }
        (read == 0 ? good : bad).push_back(entry.name);
        if (read) EXPECT_EQ(read, E_BAD_DATA);
      }
      EXPECT_EQ(rc, E_END_ARCHIVE);
      EXPECT_EQ(bad.size(), 1u);
      EXPECT_TRUE(bad.empty() || bad[0] == "c" || bad[0] == "d");
      EXPECT_GE(good.size(), 3u);
      EXPECT_EQ(good[0], "a");
      EXPECT_EQ(good[1], "b");
      EXPECT_EQ(good.back(), "e");
    }
  }
}

// Reads the data of the entry the reader stands at to its end.
std::string DataOf(ArchiveReader& reader) {
  std::string data, buf(1 << 16, '\0');
  for (size_t got = 1; got > 0;) {
    EXPECT_EQ(reader.ReadData(buf.data(), buf.size(), &got), 0);
    if (got == 0) break;
    data.append(buf.data(), got);
  }
  return data;
}

// A hard link reaches its file where the walk found it, wherever that lies:
// in one frame for the whole tar (with its checksum, which proves it once
// held, and without, whose check is still due), in an earlier group or its
// own, at a group's start, in frames of its own, in a frame it runs on out
// of, and past the walk's table of names, where a walk from the start finds
// it. Each link gives its file's bytes, links to links included, and the
// frame whose check is due passes it.
TEST(ArchiveReaderTest, HardLinksReachTheirFilesWhereverTheyLie) {
  using testarchive::FileBytes;
  using testarchive::LinkBytes;
  const std::string a_data = testdata::WordBytes(3000, 1), b_data = testdata::WordBytes(5000, 2);
  const std::string c_data = testdata::WordBytes(700, 3);
  const std::string big_data = testdata::RandomBytes((17 << 20) + 5, 4);
  const std::string a = FileBytes("a", a_data), b = FileBytes("b", b_data);
  const std::string c = FileBytes("c", c_data);
  const std::string la = LinkBytes("la", "a"), lb = LinkBytes("lb", "b");
  const std::string lc = LinkBytes("lc", "c"), l2 = LinkBytes("l2", "la");
  const std::string end = EncodeEnd();
  // Behind a folder, as tar writes a tree: no file begins the frame.
  const std::string whole = testarchive::RawHeader("d/", '5', 0) + a + b + la + lb + c + lc + l2 + end;
  const std::string big = Padded(big_data);
  const struct {
    const char* what;
    std::string archive;
    size_t link_table_bytes;
    std::optional<bool> open_frame;  // whether a check is still due, where every link agrees
  } cases[] = {
      {"one frame, as peers write it", testframes::PeerFrame(whole), ArchiveReader::kLinkTableBytes,
       true},
      {"one frame with its checksum", testframes::PeerFrame(whole, true),
       ArchiveReader::kLinkTableBytes, false},
      {"groups", testarchive::Frames({a + b, la + c + lb + lc + l2, end}),
       ArchiveReader::kLinkTableBytes, std::nullopt},
      {"past the table of names", testarchive::Frames({a + b, la + c + lb + lc + l2, end}), 0,
       std::nullopt},
      {"cut inside an entry", testarchive::Frames({a + b.substr(0, 1500), b.substr(1500) + la + lb, c + lc + l2 + end}),
       ArchiveReader::kLinkTableBytes, std::nullopt},
      {"large file frames",
       testarchive::Frames({FileHeader("a", big_data.size()), big.substr(0, kMaxFrameSize),
                            big.substr(kMaxFrameSize), la + l2 + end}),
       ArchiveReader::kLinkTableBytes, std::nullopt},
  };
  const std::map<std::string, std::string> files = {{"a", a_data}, {"b", b_data}, {"c", c_data}};
  testkit::TempDir dir;
  const std::string path = dir / "links.tar.zst";
  for (const auto& c_ : cases) {
    SCOPED_TRACE(c_.what);
    testkit::WriteFile(path, c_.archive);
    ArchiveReader reader(2, c_.link_table_bytes);
    ASSERT_EQ(reader.Open(AnsiToWide(path)), 0);
    const bool large = c_.archive.size() > (size_t{1} << 20);
    int links = 0;
    TarEntry entry;
    int rc;
    while ((rc = reader.Next(&entry)) == 0) {
      if (entry.type != EntryType::kHardLink) continue;
      SCOPED_TRACE(entry.name);
      ++links;
      const std::string target = entry.name == "l2" ? "a" : entry.name.substr(1);
      ArchiveReader again(2);
      ASSERT_EQ(reader.OpenLinkTarget(&again), 0);
      EXPECT_EQ(again.entry().name, target);
      EXPECT_EQ(again.index(), *reader.LinkTarget());
      if (large) {
        EXPECT_NE(again.DataFrames(), nullptr);
      }
      const std::string data = DataOf(again);
      EXPECT_TRUE(data == (large ? big_data : files.at(target)));
      std::optional<OpenFramePlace> open = again.OpenFrame();
      if (c_.open_frame) {
        EXPECT_EQ(open.has_value(), *c_.open_frame);
      }
      if (open) {
        File file;
        ASSERT_TRUE(file.OpenSame(reader.file()));
        EXPECT_EQ(CheckTarFrame(file, open->frame, open->next_header), 0);
      }
    }
    EXPECT_EQ(rc, E_END_ARCHIVE);
    EXPECT_EQ(links, large ? 2 : 4);
  }
}

// Testing or extracting a link whose file lies in a damaged frame fails as
// the file itself would, however the link reached it.
TEST(ArchiveReaderTest, ALinkIntoADamagedFrameFails) {
  using testarchive::FileBytes;
  using testarchive::LinkBytes;
  const std::string tar = FileBytes("a", testdata::WordBytes(3000, 1)) +
                          FileBytes("b", testdata::WordBytes(3000, 2)) + LinkBytes("lb", "b") +
                          EncodeEnd();
  std::string damaged = testframes::PeerFrame(tar, true);
  damaged[damaged.size() - 1] ^= 0x01;  // its checksum
  testkit::TempDir dir;
  const std::string path = dir / "damaged.tar.zst";
  testkit::WriteFile(path, damaged);
  for (bool extract : {false, true}) {
    SCOPED_TRACE(extract ? "extract" : "test");
    ArchiveReader reader(1);
    ASSERT_EQ(reader.Open(AnsiToWide(path)), 0);
    TarEntry entry;
    ASSERT_EQ(reader.MoveTo(2, &entry), 0);
    ASSERT_EQ(entry.name, "lb");
    FrameChecks checks(reader);
    Progress progress;
    Extracted made;
    std::wstring link;
    const std::wstring out = AnsiToWide(dir / "lb");
    EXPECT_EQ(extract ? ExtractEntry(reader, checks, made, out, 1, progress, &link)
                      : TestEntry(reader, checks, progress),
              E_BAD_DATA);
    EXPECT_FALSE(PathExists(out));
  }
}

}  // namespace
}  // namespace qarvtc
