#include "fuzz/api_trial.h"

namespace qarvfuzz {

Trial::Trial(const Workspace& ws, const uint8_t* data, size_t size)
    : input(Split(data, size)),
      choose(input.control),
      mutated(MutateFrames(input.bytes, choose)),
      archive(ws.Path(kArchiveName)) {
  ws.Clear();
  WriteFile(archive, mutated.bytes);
}

}  // namespace qarvfuzz

// Every API target loads the plug-in before its first input, so that
// libFuzzer counts the plug-in's coverage from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qarvfuzz::LoadPlugin();
  return 0;
}
