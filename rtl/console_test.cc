#include "rtl/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rtl {
namespace {

// Records each write the line writer makes, as one string per write.
class FakeOutput : public OutputDevice {
 public:
  void Write(std::string_view bytes) override { writes.emplace_back(bytes); }
  std::vector<std::string> writes;
};

// Hands out its bytes, a few at a time, then reports the end of input.
class FakeInput : public InputDevice {
 public:
  explicit FakeInput(std::string bytes) : rest(std::move(bytes)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = std::min(size, rest.size());
    rest.copy(buffer, n);
    rest.erase(0, n);
    return n;
  }
  std::string rest;
};

using Writes = std::vector<std::string>;

TEST(Console, CharacterDeviceGetsEachLineAsItEnds) {
  FakeOutput device;
  LineWriter writer(device, /*character_device=*/true);
  writer.WriteLine("QARV");
  EXPECT_EQ(device.writes, Writes{"QARV\r\n"});
  writer.WriteLine("");
  writer.WriteLine(std::string(200, 'x'));
  writer.Flush();
  EXPECT_EQ(device.writes, (Writes{"QARV\r\n", "\r\n", std::string(200, 'x') + "\r\n"}));
}

TEST(Console, FileOrPipeGetsFull128ByteBlocksThenTheRestOnFlush) {
  FakeOutput device;
  LineWriter writer(device, /*character_device=*/false);
  writer.WriteLine("QARV");
  writer.WriteLine("Plindrow Compressor");
  EXPECT_TRUE(device.writes.empty());

  // 27 bytes held; 100 more plus CR LF crosses 128 in the middle of the line
  // end: the block goes out when it is full, one byte stays held.
  writer.WriteLine(std::string(100, 'a'));
  ASSERT_EQ(device.writes.size(), 1u);
  EXPECT_EQ(device.writes[0],
            "QARV\r\nPlindrow Compressor\r\n" + std::string(100, 'a') + "\r");
  writer.WriteLine("b");
  EXPECT_EQ(device.writes.size(), 1u);

  writer.Flush();
  EXPECT_EQ(device.writes, (Writes{device.writes[0], "\nb\r\n"}));
  writer.Flush();
  EXPECT_EQ(device.writes.size(), 2u);
}

TEST(Console, ABufferFilledExactlyIsWrittenAtOnce) {
  FakeOutput device;
  LineWriter writer(device, /*character_device=*/false);
  writer.WriteLine(std::string(126, 'x'));
  EXPECT_EQ(device.writes, Writes{std::string(126, 'x') + "\r\n"});
  writer.Flush();
  EXPECT_EQ(device.writes.size(), 1u);
}

TEST(Console, ALongLineGoesOutInFullBlocks) {
  FakeOutput device;
  LineWriter writer(device, /*character_device=*/false);
  std::string line(300, 'y');
  writer.WriteLine(line);
  EXPECT_EQ(device.writes, (Writes{line.substr(0, 128), line.substr(128, 128)}));
  writer.Flush();
  EXPECT_EQ(device.writes.back(), line.substr(256) + "\r\n");
}

TEST(Console, SkipLineReadsUpToAndIncludingLineFeed) {
  struct Case {
    std::string input;
    std::string left;
  };
  const Case cases[] = {
      {"\n", ""},
      {"answer\r\nnext\r\n", "next\r\n"},
      {"answer\nnext", "next"},
      // A CR alone does not end the line.
      {"one\rtwo\nnext", "next"},
      {"no line end", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    FakeInput input(c.input);
    SkipLine(input);
    EXPECT_EQ(input.rest, c.left) << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace rtl
