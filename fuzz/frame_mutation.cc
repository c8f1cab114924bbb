#include "fuzz/frame_mutation.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace qarvfuzz {

namespace {

constexpr uint32_t kFrameMagic = 0xFD2FB528;

struct Span {
  size_t at;
  size_t size;
};

// The frames the input starts with, as far as their headers and block
// headers lead; what follows the last whole one stays where it is.
std::vector<Span> Frames(const std::string& in) {
  std::vector<Span> frames;
  size_t at = 0;
  while (at < in.size()) {
    size_t n = ZSTD_findFrameCompressedSize(in.data() + at, in.size() - at);
    if (ZSTD_isError(n) || n == 0) break;
    frames.push_back({at, n});
    at += n;
  }
  return frames;
}

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Where a frame's content size field lies and how wide it is (0: none).
std::pair<size_t, size_t> ContentSizeField(const std::string& s, const Span& f) {
  if (f.size < 6 || Le32(s, f.at) != kFrameMagic) return {0, 0};
  const unsigned fhd = static_cast<unsigned char>(s[f.at + 4]);
  const bool single = (fhd >> 5) & 1;
  static constexpr size_t kDictIdSize[] = {0, 1, 2, 4};
  const size_t pos = f.at + 5 + (single ? 0 : 1) + kDictIdSize[fhd & 3];
  static constexpr size_t kSizeSize[] = {0, 2, 4, 8};
  size_t width = kSizeSize[fhd >> 6];
  if (width == 0 && single) width = 1;
  if (width == 0 || pos + width > f.at + f.size) return {0, 0};
  return {pos, width};
}

void ChangeContentSize(std::string& s, const std::vector<Span>& frames, size_t i,
                       Choices& choose) {
  const auto [pos, width] = ContentSizeField(s, frames[i]);
  if (width == 0) return;
  uint64_t value = 0;
  for (size_t k = width; k-- > 0;) value = value << 8 | static_cast<unsigned char>(s[pos + k]);
  if (width == 2) value += 256;
  uint64_t delta = 1 + choose.Below(600);
  if (i + 1 < frames.size() && choose.Below(2) == 0) {
    const unsigned long long next =
        ZSTD_getFrameContentSize(s.data() + frames[i + 1].at, frames[i + 1].size);
    if (next != ZSTD_CONTENTSIZE_UNKNOWN && next != ZSTD_CONTENTSIZE_ERROR) delta = next;
  }
  value = choose.Below(2) == 0 ? value - delta : value + delta;
  if (width == 2) value -= 256;
  for (size_t k = 0; k < width; ++k) s[pos + k] = static_cast<char>(value >> (8 * k));
}

}  // namespace

Mutated MutateFrames(const std::string& input, Choices& choose) {
  Mutated m{input};
  std::string& s = m.bytes;
  const std::vector<Span> frames = Frames(s);
  if (frames.empty() || choose.Below(2) == 0) return m;
  const size_t i = choose.Below(frames.size());
  const Span f = frames[i];
  const unsigned change = choose.Below(4);
  m.payload_kept = change == 0;
  switch (change) {
    case 0:
      ChangeContentSize(s, frames, i, choose);
      break;
    case 1:
      if (i + 1 < frames.size()) {
        const Span g = frames[i + 1];
        s = s.substr(0, f.at) + s.substr(g.at, g.size) + s.substr(f.at, f.size) +
            s.substr(g.at + g.size);
      }
      break;
    case 2:
      s.erase(f.at, f.size);
      break;
    default:
      s.insert(f.at, s.substr(f.at, f.size));
      break;
  }
  return m;
}

}  // namespace qarvfuzz
