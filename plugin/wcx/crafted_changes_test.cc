// Archives crafted at test time, driven through the exports as a host drives
// them: frames whose headers lie about what they hold, hard links whose
// target goes, and pax global headers. Listing, testing, extracting,
// deleting and adding either keep every byte that is not asked to go, or fail
// and leave the archive as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/archive/tar/names.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/testing/test_archive.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "plugin/wcx/exports.h"
#include "plugin/wcx/test_dll.h"
#include "testkit/testkit.h"

namespace {

using qarvtc::AnsiToWide;
using qarvtc::EncodeEnd;
using qarvtc::EncodeHeader;
using qarvtc::EntryType;
using qarvtc::TarEntry;
using qarvtc::WideToUtf8;
using qarvtc_test::Dll;
using testarchive::Decoded;
using testarchive::FileBytes;
using testarchive::FileItem;
using testarchive::LinkBytes;
using testarchive::RawHeader;

class CraftedChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Dll().dll, nullptr);
    testkit::MakeDir(dir_ / "src");
    testkit::MakeDir(dir_ / "out");
  }

  // The names a listing gives, and the result that ended it (the open's
  // result when the archive does not open).
  std::pair<std::vector<std::string>, int> List() {
    std::wstring arc = AnsiToWide(arc_);
    tOpenArchiveDataW open{};
    open.ArcName = arc.data();
    open.OpenMode = PK_OM_LIST;
    HANDLE h = Dll().open_w(&open);
    if (!h) return {{}, open.OpenResult};
    std::vector<std::string> names;
    tHeaderDataExW header{};
    int rc;
    while ((rc = Dll().read_header_ex_w(h, &header)) == 0) {
      names.push_back(WideToUtf8(header.FileName));
      Dll().process_w(h, PK_SKIP, nullptr, nullptr);
    }
    Dll().close(h);
    return {names, rc};
  }

  // Tests (PK_TEST) or extracts (PK_EXTRACT, into out\) the entry of that
  // name, passing over the others: the result, and what extraction wrote.
  int Process(const std::string& name, int operation, std::string* bytes = nullptr) {
    std::wstring arc = AnsiToWide(arc_);
    tOpenArchiveDataW open{};
    open.ArcName = arc.data();
    open.OpenMode = PK_OM_EXTRACT;
    HANDLE h = Dll().open_w(&open);
    if (!h) return open.OpenResult;
    tHeaderDataExW header{};
    int rc;
    while ((rc = Dll().read_header_ex_w(h, &header)) == 0) {
      if (WideToUtf8(header.FileName) != name) {
        Dll().process_w(h, PK_SKIP, nullptr, nullptr);
        continue;
      }
      std::wstring target = AnsiToWide(dir_ / ("out\\" + name));
      rc = Dll().process_w(h, operation, nullptr, operation == PK_EXTRACT ? target.data() : nullptr);
      if (rc == 0 && bytes) *bytes = testkit::ReadFile(dir_ / ("out\\" + name));
      break;
    }
    Dll().close(h);
    return rc;
  }

  int Delete(const std::string& name) {
    std::wstring arc = AnsiToWide(arc_), list = AnsiToWide(name) + L'\0' + L'\0';
    return Dll().del_w(arc.data(), list.data());
  }

  // Packs a file of that name and content from src\ into the archive.
  int Add(const std::string& name, const std::string& data) {
    testkit::WriteFile(dir_ / ("src\\" + name), data);
    std::wstring arc = AnsiToWide(arc_), src = AnsiToWide(dir_ / "src\\");
    std::wstring list = AnsiToWide(name) + L'\0' + L'\0';
    return Dll().pack_w(arc.data(), nullptr, src.data(), list.data(), PK_PACK_SAVE_PATHS);
  }

  testkit::TempDir dir_;
  const std::string arc_ = dir_ / "crafted.qarv";
};

// An archive as the packer writes it, with a.bin in frames of its own, then
// one of its frame headers or frames altered. None of it can be trusted:
// listing reports the damage instead of passing over an entry, and no change
// is made.
TEST_F(CraftedChanges, FramesThatDisagreeWithTheTarAreRefused) {
  const std::string big = testdata::TextBytes(2 << 20);
  testarchive::MakeArchive(arc_, {FileItem("a.bin", big), FileItem("b.txt", "b"),
                                  FileItem("c.txt", "ccc")});
  const std::string sound = testkit::ReadFile(arc_);
  const std::vector<size_t> at = qarvtc::testframes::FrameStarts(sound);
  ASSERT_EQ(at.size(), 5u);  // a.bin's header, its data, b.txt, c.txt, the end
  const size_t b_frame = at[3] - at[2];
  const std::string b_content = FileBytes("b.txt", "b");

  auto lowered = [&](std::string* z) {
    qarvtc::testframes::SetDeclaredSize(z, at[1], big.size() - b_content.size());
  };
  auto raised = [&](std::string* z) {
    qarvtc::testframes::SetDeclaredSize(z, at[1], big.size() + b_content.size());
  };
  auto swapped = [&](std::string* z) {
    *z = sound.substr(0, at[1]) + sound.substr(at[2], b_frame) + sound.substr(at[1], at[2] - at[1]) +
         sound.substr(at[3]);
  };
  auto header_checksum = [&](std::string* z) { (*z)[at[1] - 1] ^= 0x01; };
  const struct {
    const char* what;
    std::function<void(std::string*)> alter;
    std::vector<std::string> listed;  // before the listing fails
    int test_a;                       // PK_TEST and PK_EXTRACT of a.bin
  } cases[] = {
      // The frame's data cannot be decoded.
      {"a data frame declares less, by the next frame's size", lowered, {"a.bin"}, E_BAD_DATA},
      {"a data frame declares more", raised, {"a.bin"}, E_BAD_DATA},
      // a.bin's data is what the stream holds, b.txt's frame first; the next
      // header is no header.
      {"two frames swapped", swapped, {"a.bin"}, 0},
      // The archive's first frame: it does not open.
      {"a header frame damaged", header_checksum, {}, E_BAD_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string altered = sound;
    c.alter(&altered);
    testkit::WriteFile(arc_, altered);
    auto [names, rc] = List();
    EXPECT_EQ(rc, E_BAD_ARCHIVE);
    EXPECT_EQ(names, c.listed);
    EXPECT_EQ(Process("a.bin", PK_TEST), c.test_a);
    EXPECT_EQ(Process("a.bin", PK_EXTRACT), c.test_a);
    EXPECT_NE(Delete("a.bin"), 0);
    EXPECT_NE(Delete("c.txt"), 0);
    EXPECT_NE(Add("new.txt", "new"), 0);
    EXPECT_TRUE(testkit::ReadFile(arc_) == altered);
  }

  // The same archive unaltered changes as asked.
  testkit::WriteFile(arc_, sound);
  ASSERT_EQ(Delete("b.txt"), 0);
  EXPECT_TRUE(Decoded(arc_) == FileBytes("a.bin", big) + FileBytes("c.txt", "ccc") + EncodeEnd());
}

// a with hard links b and c to it (d to b), each in a frame of its own, as
// the peers' tar writers store links. What the links give stays theirs
// whichever entry goes.
TEST_F(CraftedChanges, HardLinksKeepTheirBytes) {
  const std::string a = FileBytes("a", "alpha"), b = RawHeader("b", '1', 0, "a"),
                    c = RawHeader("c", '1', 0, "a"), d = RawHeader("d", '1', 0, "b");
  const std::string end = EncodeEnd();
  const struct {
    const char* what;
    std::string deleted;      // empty: a new "a" is packed over the old
    std::string stream_tail;  // what the new archive's tar ends with
  } cases[] = {
      {"the target deleted", "a", FileBytes("b", "alpha") + LinkBytes("c", "b") + d + end},
      {"the target replaced", "", FileBytes("b", "alpha") + LinkBytes("c", "b") + d + end},
      {"the first link deleted", "b", a + c + LinkBytes("d", "a") + end},
      {"another link deleted", "c", a + b + d + end},
  };
  for (const auto& c_ : cases) {
    SCOPED_TRACE(c_.what);
    testarchive::WriteFrames(arc_, {a, b, c, d, end});
    if (c_.deleted.empty()) {
      ASSERT_EQ(Add("a", "new"), 0);
    } else {
      ASSERT_EQ(Delete(c_.deleted), 0);
    }
    const std::string tar = Decoded(arc_);
    ASSERT_GE(tar.size(), c_.stream_tail.size());
    EXPECT_TRUE(tar.compare(tar.size() - c_.stream_tail.size(), std::string::npos,
                            c_.stream_tail) == 0);
    EXPECT_EQ(List().second, E_END_ARCHIVE);
    for (const std::string name : {"a", "b", "c", "d"}) {
      if (name == c_.deleted) continue;
      SCOPED_TRACE(name);
      const std::string want = name == "a" && c_.deleted.empty() ? "new" : "alpha";
      std::string got;
      EXPECT_EQ(Process(name, PK_TEST), 0);
      EXPECT_EQ(Process(name, PK_EXTRACT, &got), 0);
      EXPECT_EQ(got, want);
    }
  }

  // Testing a link checks the bytes extracting it would give: its target's.
  testarchive::WriteFrames(arc_, {a, b, end});
  std::string z = testkit::ReadFile(arc_);
  const size_t a_end = qarvtc::testframes::FrameStarts(z)[1];
  z[a_end - 1] ^= 0x01;  // a's checksum
  testkit::WriteFile(arc_, z);
  EXPECT_EQ(Process("b", PK_TEST), E_BAD_DATA);
  EXPECT_EQ(Process("b", PK_EXTRACT), E_BAD_DATA);
}

// Pax global headers first, in the middle and last: each stays in front of
// the next entry that is kept, or of the end.
TEST_F(CraftedChanges, GlobalHeadersKeepTheirPlace) {
  const std::string g = testarchive::PaxHeader({{"comment", "for all that follow"}}, 'g');
  const std::string x = FileBytes("x", "ex"), y = FileBytes("y", "why"), z = FileBytes("z", "zed");
  const std::string end = EncodeEnd();
  const struct {
    const char* what;
    std::vector<std::string> frames;
    std::string deleted;      // empty: a new "n" is packed in front
    std::string replaced;     // packed over the old entry of this name
    std::string stream_tail;  // what the new archive's tar ends with
  } cases[] = {
      {"first, its entry deleted", {g + x, y, end}, "x", "", g + y + end},
      {"first, another deleted", {g + x, y, end}, "y", "", g + x + end},
      {"first, its entry replaced", {g + x, y, end}, "", "x", g + y + end},
      {"first, an entry added", {g + x, y, end}, "", "", g + x + y + end},
      {"in the middle, its entry deleted", {x, g + y, z, end}, "y", "", x + g + z + end},
      {"last, before the end's frame", {x, y, g, end}, "y", "", x + g + end},
      {"last, in the end's frame", {x, y, g + end}, "x", "", y + g + end},
      {"last, an entry added", {x, g + end}, "", "", x + g + end},
      {"last, the only entry deleted", {x, g + end}, "x", "", g + end},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testarchive::WriteFrames(arc_, c.frames);
    if (!c.deleted.empty()) {
      ASSERT_EQ(Delete(c.deleted), 0);
    } else {
      ASSERT_EQ(Add(c.replaced.empty() ? "n" : c.replaced, "new"), 0);
    }
    const std::string tar = Decoded(arc_);
    ASSERT_GE(tar.size(), c.stream_tail.size());
    EXPECT_TRUE(tar.compare(tar.size() - c.stream_tail.size(), std::string::npos,
                            c.stream_tail) == 0);
    if (!c.deleted.empty()) {
      EXPECT_EQ(tar.size(), c.stream_tail.size());
    }
    EXPECT_EQ(List().second, E_END_ARCHIVE);
  }
}

// Groups of small entries, as the packer writes them, the middle one with its
// checksum broken. Testing every entry in turn fails the middle group's
// entries alone and goes on after it: the other groups' entries test clean.
// A listing, which reads no data, stops at the damage; no change is made.
TEST_F(CraftedChanges, DamageInAGroupStaysWithIt) {
  const std::string groups[] = {FileBytes("a.txt", "alpha") + FileBytes("b.txt", "beta"),
                                FileBytes("c.txt", testdata::TextBytes(3000)) +
                                    FileBytes("d.txt", "delta"),
                                FileBytes("e.txt", "epsilon")};
  std::string sound = testarchive::Frames({groups[0], groups[1], groups[2], EncodeEnd()});
  const std::vector<size_t> at = qarvtc::testframes::FrameStarts(sound);
  std::string damaged = sound;
  damaged[at[2] - 1] ^= 0x01;
  testkit::WriteFile(arc_, damaged);

  std::wstring arc = AnsiToWide(arc_);
  tOpenArchiveDataW open{};
  open.ArcName = arc.data();
  open.OpenMode = PK_OM_EXTRACT;
  HANDLE h = Dll().open_w(&open);
  ASSERT_NE(h, nullptr);
  std::vector<std::pair<std::string, int>> tested;
  tHeaderDataExW header{};
  int rc;
  while ((rc = Dll().read_header_ex_w(h, &header)) == 0) {
    tested.emplace_back(WideToUtf8(header.FileName), Dll().process_w(h, PK_TEST, nullptr, nullptr));
  }
  Dll().close(h);
  EXPECT_EQ(rc, E_END_ARCHIVE);
  const std::vector<std::pair<std::string, int>> expected = {
      {"a.txt", 0}, {"b.txt", 0}, {"c.txt", E_BAD_DATA}, {"d.txt", E_BAD_DATA}, {"e.txt", 0}};
  EXPECT_EQ(tested, expected);

  EXPECT_EQ(List().second, E_BAD_ARCHIVE);
  EXPECT_NE(Delete("a.txt"), 0);
  EXPECT_NE(Add("new.txt", "new"), 0);
  EXPECT_TRUE(testkit::ReadFile(arc_) == damaged);
}

}  // namespace
