#include "plugin/archive/entries/tar_frame_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/archive/testing/memory_io.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/testing/test_data.h"
#include "plugin/archive/testing/zstd_test_frames.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

using testframes::PeerFrame;

// A file entry: its header blocks, data and padding.
std::string Entry(const std::string& name, const std::string& data) {
  TarEntry e;
  e.name = name;
  e.size = data.size();
  std::string out = EncodeHeader(e) + data;
  out.resize(out.size() + PaddedSize(data.size()) - data.size(), '\0');
  return out;
}

// A frame that peers write holds the whole tar: the check of the first
// entry's frame starts after it, and takes in every header from there on,
// while what frames with a checksum hold is proved by the checksum alone.
TEST(TarFrameCheck, HeadersProveWhatAFrameWithoutChecksumCannot) {
  const std::string a = Entry("a.txt", testdata::TextBytes(3000));
  const std::string b = Entry("b.txt", testdata::TextBytes(700));
  const std::string c = Entry("c.txt", "c");
  const std::string end = EncodeEnd();
  const std::string tar = a + b + c + end;
  std::string bad_b = tar;
  bad_b[a.size() + 20] ^= 0x01;  // a byte of b's name: its checksum fails
  std::string bad_a = tar;
  bad_a[20] ^= 0x01;
  const std::string junk_after_end = tar + std::string(700, 'j');
  const std::string lone_block_then_junk = a + b + std::string(kTarBlock, '\0') + c;
  const uint64_t after_a = a.size();
  const std::string frame = PeerFrame(tar);
  std::string cut = frame.substr(0, frame.size() - 10);
  const struct {
    const char* name;
    std::string bytes;
    uint64_t next_header;
    int rc;
  } cases[] = {
      {"sound, no checksum", frame, after_a, 0},
      {"a later header damaged, no checksum", PeerFrame(bad_b), after_a, E_BAD_DATA},
      {"a later header damaged, with a checksum", PeerFrame(bad_b, true), after_a, 0},
      {"a damaged header before the point, read by the walk", PeerFrame(bad_a), after_a, 0},
      {"the frame ends inside a header", PeerFrame(tar.substr(0, after_a + 100)), after_a, 0},
      {"the frame ends inside data", PeerFrame(tar.substr(0, after_a + 600)), after_a, 0},
      {"the frame ends where a header is due", PeerFrame(a), after_a, 0},
      {"the point lies past the frame", PeerFrame(a), after_a + 5000, 0},
      {"what follows the end is not read", PeerFrame(junk_after_end), after_a, 0},
      {"one zero block, then more", PeerFrame(lone_block_then_junk), after_a, E_BAD_DATA},
      {"frame cut short", cut, after_a, E_BAD_DATA},
      {"no frame", tar, 0, E_BAD_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryInput in(c.bytes);
    EXPECT_EQ(CheckTarFrame(in, 0, c.next_header), c.rc);
  }
  // Another frame before it: the offset says where this one starts.
  const std::string lead = PeerFrame(a);
  MemoryInput two(lead + PeerFrame(bad_b));
  EXPECT_EQ(CheckTarFrame(two, lead.size(), 0), E_BAD_DATA);
  MemoryInput failing(frame);
  failing.FailReadsFrom(100);
  EXPECT_EQ(CheckTarFrame(failing, 0, after_a), E_EREAD);
  std::atomic<bool> cancel{true};
  MemoryInput cancelled(frame);
  EXPECT_EQ(CheckTarFrame(cancelled, 0, after_a, &cancel), E_EABORTED);
}

}  // namespace
}  // namespace qarvtc
