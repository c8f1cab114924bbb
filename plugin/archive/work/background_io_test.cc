#include "plugin/archive/work/background_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/testing/test_data.h"

namespace qarvtc {
namespace {

TEST(WriteBehindTest, WritesEveryPieceInOrder) {
  MemorySink sink;
  std::string expected;
  {
    WriteBehind out(sink);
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
  EXPECT_TRUE(sink.bytes() == expected);
}

// Whichever write fails, Finish says so, and no more buffers are handed out
// after it.
TEST(WriteBehindTest, ReportsAFailedWrite) {
  for (int failing : {1, 2, 5}) {
    SCOPED_TRACE(failing);
    MemorySink sink;
    sink.FailWrite(failing);
    WriteBehind out(sink);
    for (int i = 0; i < 10; ++i) {
      char* buf = out.Buffer();
      if (!buf) break;
      out.Write(100);
    }
    EXPECT_FALSE(out.Finish());
    EXPECT_EQ(sink.writes(), failing);
  }
}

TEST(WriteBehindTest, StopsWhenLeftUnfinished) {
  MemorySink sink;
  WriteBehind out(sink);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(out.Buffer(), nullptr);
    out.Write(kIoPiece);
  }
  // Leaving without Finish must neither hang nor crash.
}

}  // namespace
}  // namespace qarvtc
