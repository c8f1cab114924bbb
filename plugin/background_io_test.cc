#include "plugin/background_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "plugin/test_data.h"
#include "testkit/testkit.h"
#include "wcxhead.h"

namespace qarvtc {
namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(WriteBehindTest, WritesEveryPieceInOrder) {
  testkit::TempDir dir;
  File f;
  ASSERT_TRUE(f.CreateNew(Wide(dir / "out")));
  std::string expected;
  {
    WriteBehind out(f);
    // More pieces than buffers, so that buffers come back for reuse.
    for (size_t n : {kIoPiece, size_t{1}, kIoPiece / 3, kIoPiece, size_t{0}, kIoPiece, size_t{77}}) {
      char* buf = out.Buffer();
      ASSERT_NE(buf, nullptr);
      const std::string piece = testdata::RandomBytes(n, static_cast<uint32_t>(expected.size()));
      std::memcpy(buf, piece.data(), n);
      out.Write(n);
      expected += piece;
    }
    EXPECT_TRUE(out.Finish());
  }
  ASSERT_TRUE(f.Close());
  EXPECT_TRUE(testkit::ReadFile(dir / "out") == expected);
}

TEST(WriteBehindTest, ReportsAFailedWrite) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "ro", "");
  File read_only;
  ASSERT_TRUE(read_only.OpenRead(Wide(dir / "ro")));
  WriteBehind out(read_only);
  // Once the write has failed, no more buffers are handed out.
  for (int i = 0; i < 10; ++i) {
    char* buf = out.Buffer();
    if (!buf) break;
    out.Write(100);
  }
  EXPECT_FALSE(out.Finish());
}

TEST(WriteBehindTest, StopsWhenLeftUnfinished) {
  testkit::TempDir dir;
  File f;
  ASSERT_TRUE(f.CreateNew(Wide(dir / "out")));
  WriteBehind out(f);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(out.Buffer(), nullptr);
    out.Write(kIoPiece);
  }
  // Leaving without Finish must neither hang nor crash.
}

// A source of `total` pattern bytes, given in pieces of at most `piece`
// bytes, that fails with `fail_rc` once `fail_at` bytes were given.
struct Source {
  std::string bytes;
  size_t piece;
  size_t fail_at;
  int fail_rc;
  size_t pos = 0;

  int Read(void* buf, size_t n, size_t* got) {
    *got = 0;
    if (pos >= fail_at) return fail_rc;
    *got = std::min({n, piece, bytes.size() - pos});
    std::memcpy(buf, bytes.data() + pos, *got);
    pos += *got;
    return 0;
  }
};

TEST(ReadAheadTest, HandsOnPiecesAndErrorsInOrder) {
  const std::string data = testdata::RandomBytes(5 * kIoPiece + 123, 1);
  const struct {
    const char* name;
    size_t piece;
    size_t fail_at;
    size_t expect_bytes;
    int expect_rc;
  } cases[] = {
      {"whole pieces", kIoPiece, ~size_t{0}, data.size(), 0},
      {"short pieces", 4000, ~size_t{0}, data.size(), 0},
      {"error after two pieces", kIoPiece, 2 * kIoPiece, 2 * kIoPiece, E_EREAD},
      {"error at once", kIoPiece, 0, 0, E_NO_MEMORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source src{data, c.piece, c.fail_at, c.expect_rc};
    ReadAhead ahead([&src](void* buf, size_t n, size_t* got) { return src.Read(buf, n, got); });
    std::string back;
    int rc = 0;
    for (;;) {
      const char* p = nullptr;
      size_t got = 0;
      rc = ahead.Next(&p, &got);
      if (rc != 0 || got == 0) break;
      back.append(p, got);
    }
    EXPECT_EQ(rc, c.expect_rc);
    EXPECT_EQ(back.size(), c.expect_bytes);
    EXPECT_TRUE(back == data.substr(0, c.expect_bytes));
  }
}

TEST(ReadAheadTest, StopsWhenLeftEarly) {
  Source src{testdata::RandomBytes(20 * kIoPiece, 2), kIoPiece, ~size_t{0}, 0};
  {
    ReadAhead ahead([&src](void* buf, size_t n, size_t* got) { return src.Read(buf, n, got); });
    const char* p = nullptr;
    size_t got = 0;
    ASSERT_EQ(ahead.Next(&p, &got), 0);
    EXPECT_EQ(got, kIoPiece);
  }
  // The reading stopped with a few pieces read ahead, not the whole source.
  EXPECT_LT(src.pos, 10 * kIoPiece);
}

}  // namespace
}  // namespace qarvtc
