#include "plugin/archive/ops/carry_over.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "plugin/archive/ops/delete.h"
#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/ops/pack.h"
#include "plugin/archive/testing/test_archive.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "plugin/platform/file.h"
#include "testkit/files.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

using testarchive::FileBytes;
using testarchive::FileItem;
using testarchive::LinkBytes;
using testarchive::Padding;

// The frames of a zstd stream, each as its compressed bytes.
std::vector<std::string> FrameBytes(const std::string& z) {
  std::vector<size_t> at = testframes::FrameStarts(z);
  at.push_back(z.size());
  std::vector<std::string> frames;
  for (size_t i = 0; i + 1 < at.size(); ++i) frames.push_back(z.substr(at[i], at[i + 1] - at[i]));
  return frames;
}

struct Rewritten {
  int rc = 0;
  std::string bytes;  // the new archive
};

// Carries the archive's entries over into a new one, the names in `drop`
// left out, after a new entry when `added` is not empty; the old archive's
// reader keeps a table of names for hard links of `link_table_bytes`.
Rewritten CarryAll(const std::string& path, const std::set<std::string>& drop,
                   const std::string& added = {},
                   size_t link_table_bytes = ArchiveReader::kLinkTableBytes) {
  Rewritten result;
  ArchiveReader old(0, link_table_bytes);
  result.rc = old.Open(AnsiToWide(path));
  if (result.rc) return result;
  File frames;
  EXPECT_TRUE(frames.OpenSame(old.file()));
  MemorySink out;
  ArchiveWriter writer(out, CompressionSettings{});
  Progress progress;
  if (!added.empty()) {
    testarchive::Item item = FileItem("added", added);
    StringData source(added);
    EXPECT_EQ(writer.AddFile(item.entry, source, progress, L"added"), 0);
  }
  std::string globals;
  result.rc = CarryOver(
      old, frames, writer, [&](const TarEntry& e) { return drop.count(e.name) == 0; }, progress,
      &globals);
  if (result.rc == 0) result.rc = writer.Finish(globals);
  result.bytes = out.bytes();
  return result;
}

std::string Decode(const std::string& z) { return testframes::Decompress(z); }

class CarryOverTest : public ::testing::Test {
 protected:
  testkit::TempDir dir_;
  const std::string arc_ = dir_ / "groups.qarv";
};

// Three groups of whole entries and the end, as the packer writes them. A
// change copies every group whose entries are all kept, byte for byte, and
// writes the kept entries of a touched group anew, byte for byte as stored.
// The first group is large enough to be decoded ahead on a worker, and ends
// with an entry of header blocks only.
TEST_F(CarryOverTest, UntouchedGroupsAreCopiedAndTouchedOnesWrittenAnew) {
  const std::string a = FileBytes("a", testdata::WordBytes(600000, 1)),
                    b = FileBytes("b", testdata::WordBytes(600000, 2)), c = FileBytes("c", "");
  TarEntry dir = FileItem("d/", "").entry;
  dir.type = EntryType::kDirectory;
  const std::string d = EncodeHeader(dir), e = FileBytes("d/e", testdata::RandomBytes(700, 3)),
                    f = FileBytes("f", "phi");
  const std::string g = FileBytes("g", testdata::WordBytes(5000, 5000));
  const std::vector<std::string> groups = {a + b + c, d + e + f, g, EncodeEnd()};
  const std::string sound = testarchive::Frames(groups);
  testkit::WriteFile(arc_, sound);
  const std::vector<std::string> old = FrameBytes(sound);

  const struct {
    const char* what;
    std::set<std::string> drop;
    std::string added;
    std::vector<int> copied;  // the old groups whose frames the new archive holds
    std::string tar;          // what it holds, end included
  } cases[] = {
      {"nothing dropped", {}, "", {0, 1, 2}, a + b + c + d + e + f + g},
      {"a file added in front", {}, "new", {0, 1, 2},
       FileBytes("added", "new") + a + b + c + d + e + f + g},
      {"an entry inside the middle group", {"d/e"}, "", {0, 2}, a + b + c + d + f + g},
      {"the first entry", {"a"}, "", {1, 2}, b + c + d + e + f + g},
      {"the last group's only entry", {"g"}, "", {0, 1}, a + b + c + d + e + f},
      {"one entry of each group", {"b", "f", "g"}, "", {}, a + c + d + e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rewritten out = CarryAll(arc_, c.drop, c.added);
    ASSERT_EQ(out.rc, 0);
    EXPECT_TRUE(Decode(out.bytes) == c.tar + EncodeEnd());
    const std::vector<std::string> now = FrameBytes(out.bytes);
    for (size_t i = 0; i + 1 < old.size(); ++i) {
      const bool expected = std::find(c.copied.begin(), c.copied.end(), i) != c.copied.end();
      const bool found = std::find(now.begin(), now.end(), old[i]) != now.end();
      EXPECT_EQ(found, expected) << "group " << i;
    }
  }
  EXPECT_TRUE(testkit::ReadFile(arc_) == sound);
}

// Frames that are no proven group are written anew, entries byte for byte:
// a frame cut inside an entry, one without a checksum, and one that holds
// more than a group may.
TEST_F(CarryOverTest, FramesThatAreNoGroupAreWrittenAnew) {
  const std::string a = FileBytes("a", "alpha"), b = FileBytes("b", testdata::WordBytes(3000, 3000)),
                    c = FileBytes("c", "gamma");
  const std::string tar = a + b + c + EncodeEnd();
  const size_t cut = a.size() + 1000;  // inside b's data
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"cut inside an entry", testarchive::Frames({tar.substr(0, cut), tar.substr(cut)})},
      {"no checksum", testframes::PeerFrame(tar)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::WriteFile(arc_, c.archive);
    Rewritten out = CarryAll(arc_, {});
    ASSERT_EQ(out.rc, 0);
    EXPECT_TRUE(Decode(out.bytes) == tar);
    for (const std::string& frame : FrameBytes(c.archive)) {
      EXPECT_EQ(out.bytes.find(frame), std::string::npos);
    }
  }
}

// A group frame whose header lies about its size, shorter or longer than
// what it holds: the change fails, whichever entry it drops, and nothing of
// the frame is taken for an entry it does not hold.
TEST_F(CarryOverTest, AGroupThatLiesAboutItsSizeFailsTheChange) {
  const std::string a = FileBytes("a", "alpha"), b = FileBytes("b", testdata::WordBytes(3000, 3000));
  const std::string c = FileBytes("c", "gamma"), d = FileBytes("d", "delta");
  const std::string sound = testarchive::Frames({a + b, c + d, EncodeEnd()});
  const std::vector<size_t> at = testframes::FrameStarts(sound);
  for (int64_t by : {-static_cast<int64_t>(c.size()), static_cast<int64_t>(c.size())}) {
    SCOPED_TRACE(by);
    std::string lying = sound;
    testframes::SetDeclaredSize(&lying, at[0], (a + b).size() + by);
    testkit::WriteFile(arc_, lying);
    for (const std::set<std::string>& drop :
         {std::set<std::string>{}, std::set<std::string>{"a"}, std::set<std::string>{"c"}}) {
      Rewritten out = CarryAll(arc_, drop);
      EXPECT_TRUE(out.rc == E_BAD_DATA || out.rc == E_BAD_ARCHIVE) << out.rc;
    }
    // A walk fails (at the start already when the first block shows the
    // lie) and gives nothing but a, then b, before it does.
    ArchiveReader reader;
    int rc = reader.Open(AnsiToWide(arc_));
    std::vector<std::string> names;
    while (rc == 0) {
      TarEntry entry;
      rc = reader.Next(&entry);
      if (rc) break;
      names.push_back(entry.name);
      char buf[4096];
      for (size_t got = 1; got > 0 && rc == 0;) rc = reader.ReadData(buf, sizeof buf, &got);
    }
    EXPECT_TRUE(rc == E_BAD_DATA || rc == E_BAD_ARCHIVE) << rc;
    const std::vector<std::string> order = {"a", "b"};
    ASSERT_LE(names.size(), order.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], order[i]);
  }
}

// Hard links and pax global headers keep their rules across groups: a link
// whose target goes becomes the file in its own group, a later link names it,
// and the global headers of a dropped entry go in front of the next kept one,
// in the next group. Groups that nothing touches are still copied.
TEST_F(CarryOverTest, LinksAndGlobalHeadersAcrossGroups) {
  const std::string t_data = testdata::WordBytes(2000, 2000);
  const std::string t = FileBytes("t", t_data), l1 = LinkBytes("l1", "t");
  const std::string l2 = LinkBytes("l2", "t");
  const std::string globals = testarchive::PaxHeader({{"comment", "kept"}}, 'g');
  const std::string x = FileBytes("x", "ex"), y = FileBytes("y", "why");
  const std::string z = FileBytes("z", "zed");
  const std::string sound =
      testarchive::Frames({t + l1, l2 + globals + x, y, z, EncodeEnd()});
  testkit::WriteFile(arc_, sound);
  const std::vector<std::string> old = FrameBytes(sound);

  // t goes: l1 becomes the file, l2 links to l1. x goes: its global header
  // moves in front of y, whose group is written anew; z's group is copied.
  TarEntry l1_file = FileItem("l1", t_data).entry;
  TarEntry l2_link = FileItem("l2", "").entry;
  l2_link.type = EntryType::kHardLink;
  l2_link.link_target = "l1";
  Rewritten out = CarryAll(arc_, {"t", "x"});
  ASSERT_EQ(out.rc, 0);
  const std::string expected = EncodeHeader(l1_file) + t_data + Padding(t_data.size()) +
                               EncodeHeader(l2_link) + globals + y + z + EncodeEnd();
  EXPECT_TRUE(Decode(out.bytes) == expected);
  const std::vector<std::string> now = FrameBytes(out.bytes);
  EXPECT_NE(std::find(now.begin(), now.end(), old[3]), now.end());
  for (size_t i : {0, 1, 2}) EXPECT_EQ(std::find(now.begin(), now.end(), old[i]), now.end()) << i;
}

// Packing a folder writes groups; adding a file then copies every old group
// byte for byte after the new one, and deleting an entry writes anew only
// the group that held it, whose other entries stay.
TEST_F(CarryOverTest, AddingAndDeletingCopyTheGroupsTheyDoNotTouch) {
  testkit::MakeDir(dir_ / "src");
  PackRequest request;
  request.archive = AnsiToWide(arc_);
  request.src_path = AnsiToWide(dir_ / "src");
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(100 + i);
    testkit::WriteFile(dir_ / ("src/" + name), testdata::RandomBytes(900000, i));
    request.names.push_back(AnsiToWide(name));
    names.push_back(name);
  }
  const CompressionSettings settings{3, 4};
  Progress progress;
  ASSERT_EQ(Pack(request, settings, progress), 0);
  const std::vector<std::string> packed = FrameBytes(testkit::ReadFile(arc_));
  ASSERT_GE(packed.size(), 4u);  // three groups or more, and the end
  auto holds = [](const std::vector<std::string>& frames, const std::string& frame) {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
  };

  testkit::WriteFile(dir_ / "src/new.txt", "new");
  request.names = {L"new.txt"};
  ASSERT_EQ(Pack(request, settings, progress), 0);
  const std::vector<std::string> added = FrameBytes(testkit::ReadFile(arc_));
  for (size_t i = 0; i + 1 < packed.size(); ++i) EXPECT_TRUE(holds(added, packed[i])) << i;

  ASSERT_EQ(DeleteEntries(AnsiToWide(arc_), {L"f100"}, settings, progress), 0);
  const std::vector<std::string> deleted = FrameBytes(testkit::ReadFile(arc_));
  EXPECT_FALSE(holds(deleted, packed[0]));
  EXPECT_TRUE(holds(deleted, added[0]));  // new.txt's group
  for (size_t i = 1; i + 1 < packed.size(); ++i) EXPECT_TRUE(holds(deleted, packed[i])) << i;

  ArchiveReader reader;
  ASSERT_EQ(reader.Open(AnsiToWide(arc_)), 0);
  std::vector<std::string> listed;
  TarEntry entry;
  while (reader.Next(&entry) == 0) {
    listed.push_back(entry.name);
    std::string data, buf(1 << 16, '\0');
    for (size_t got = 1; got > 0;) {
      ASSERT_EQ(reader.ReadData(buf.data(), buf.size(), &got), 0);
      data.append(buf.data(), got);
    }
    if (entry.name != "new.txt") {
      EXPECT_TRUE(data == testdata::RandomBytes(900000, std::stoi(entry.name.substr(1)) - 100));
    }
  }
  names.erase(names.begin());
  names.insert(names.begin(), "new.txt");
  EXPECT_EQ(listed, names);
}

// A change reads the old archive with the threads the settings give: with
// one, no frame is decoded ahead on a worker. Here a large file's data lies
// in frames of 4 MiB shared with no header (as a peer cuts a stream), so
// that dropping it decodes them; decoded ahead, each would hold some 8 MiB
// of the budget at once.
TEST_F(CarryOverTest, AChangeReadsTheOldArchiveWithTheThreadsItIsGiven) {
  const std::string big = testdata::RandomBytes(size_t{12} << 20, 3);
  const std::string tar = testarchive::TarBytes({FileItem("big.bin", big), FileItem("small.txt", "kept")});
  std::vector<testframes::Frame> frames;
  constexpr size_t kPiece = size_t{4} << 20;
  for (size_t at = 0; at < tar.size(); at += kPiece) frames.push_back({tar.substr(at, kPiece)});
  testkit::WriteFile(arc_, testframes::Compress(frames));

  Progress progress;
  ResetPeakCharged();
  ASSERT_EQ(DeleteEntries(AnsiToWide(arc_), {L"big.bin"}, CompressionSettings{1, 1}, progress), 0);
  EXPECT_LT(PeakCharged(), size_t{8} << 20);
  ArchiveReader reader;
  ASSERT_EQ(reader.Open(AnsiToWide(arc_)), 0);
  TarEntry entry;
  ASSERT_EQ(reader.Next(&entry), 0);
  EXPECT_EQ(entry.name, "small.txt");
  EXPECT_EQ(reader.Next(&entry), E_END_ARCHIVE);
}

// Deleting every file that links name turns each first link into a file of
// its own with the bytes it named, wherever those lay: in one frame for the
// whole tar (as peers write it), in groups before the link and in its own,
// in a large file's frames, and past the table of names, whose walk finds
// them. A later link to the same bytes names the first one.
TEST_F(CarryOverTest, EveryLinkKeepsItsBytesWhenEveryFileGoes) {
  const std::string a_data = testdata::WordBytes(3000, 1), b_data = testdata::WordBytes(5000, 2);
  const std::string big_data = testdata::RandomBytes((17 << 20) + 5, 4);
  const std::string a = FileBytes("a", a_data), b = FileBytes("b", b_data);
  const std::string la = LinkBytes("la", "a"), lb = LinkBytes("lb", "b");
  const std::string l2 = LinkBytes("l2", "a"), end = EncodeEnd();
  const std::string folder = testarchive::RawHeader("d/", '5', 0);
  TarEntry big_header = FileItem("a", "").entry;
  big_header.size = big_data.size();
  const std::string big = big_data + Padding(big_data.size());
  const std::string groups = testarchive::Frames({a + b, la + lb + l2, end});
  const struct {
    const char* what;
    std::string archive;
    bool large;
    size_t link_table_bytes;
  } cases[] = {
      {"one frame, as peers write it",
       testframes::PeerFrame(folder + a + b + la + lb + l2 + end, true), false,
       ArchiveReader::kLinkTableBytes},
      {"groups", groups, false, ArchiveReader::kLinkTableBytes},
      {"past the table of names", groups, false, 0},
      {"large file frames",
       testarchive::Frames({EncodeHeader(big_header), big.substr(0, 16 << 20),
                            big.substr(16 << 20), la + l2, end}),
       true, ArchiveReader::kLinkTableBytes},
  };
  TarEntry l2_link = FileItem("l2", "").entry;
  l2_link.type = EntryType::kHardLink;
  l2_link.link_target = "la";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::WriteFile(arc_, c.archive);
    Rewritten out = CarryAll(arc_, {"a", "b"}, {}, c.link_table_bytes);
    ASSERT_EQ(out.rc, 0);
    const std::string tar = Decode(out.bytes);
    const std::string tail = FileBytes("la", c.large ? big_data : a_data) +
                             (c.large ? "" : FileBytes("lb", b_data)) + EncodeHeader(l2_link) +
                             end;
    ASSERT_GE(tar.size(), tail.size());
    EXPECT_TRUE(tar.compare(tar.size() - tail.size(), std::string::npos, tail) == 0);
  }
}

}  // namespace
}  // namespace qarvtc
