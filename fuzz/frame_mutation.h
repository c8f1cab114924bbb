// Changes to the zstd frame structure of an archive that byte mutations
// seldom make and that a reader must catch: a frame header's declared
// content size lowered or raised (by what the next frame holds, or by a
// little), two frames swapped, a frame dropped or doubled. The payloads stay
// as they were.
#ifndef QARV_FUZZ_FRAME_MUTATION_H_
#define QARV_FUZZ_FRAME_MUTATION_H_

#include <string>

#include "fuzz/fuzz_support.h"

namespace qarvfuzz {

struct Mutated {
  std::string bytes;
  // No change, or only a declared content size changed: the frames'
  // payloads, and so what they decode to when read by the payload alone,
  // are the input's.
  bool payload_kept = true;
};

// The input with at most one such change, as `choose` decides (often none).
Mutated MutateFrames(const std::string& input, Choices& choose);

}  // namespace qarvfuzz

#endif  // QARV_FUZZ_FRAME_MUTATION_H_
