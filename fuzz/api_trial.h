// One run of an API fuzz target: the workspace emptied, the input split into
// the archive's bytes and the choices that steer the run, the archive's
// frame structure perhaps changed (frame_mutation.h), and the result
// written to the workspace as the archive the plug-in is given. Linking it
// in also loads the plug-in (plugin_api.h) before the first run.
#ifndef QARV_FUZZ_API_TRIAL_H_
#define QARV_FUZZ_API_TRIAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/frame_mutation.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/plugin_api.h"

namespace qarvfuzz {

struct Trial {
  Trial(const Workspace& ws, const uint8_t* data, size_t size);

  static constexpr const char* kArchiveName = "a.qarv";
  Input input;
  Choices choose;
  Mutated mutated;    // the archive as written
  std::string archive;  // its path
};

}  // namespace qarvfuzz

#endif  // QARV_FUZZ_API_TRIAL_H_
