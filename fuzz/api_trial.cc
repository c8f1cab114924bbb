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

// AddressSanitizer's defaults for the API targets (ASAN_OPTIONS still
// overrides them). A run frees a few MiB of buffers and zstd contexts: a
// quarantine of 16 MiB still holds a run's frees for use-after-free reports,
// while ASan's default of 256 MiB keeps dozens of runs mapped and poisoned;
// and the 8 callers kept per allocation name the plug-in's code, while the
// default 30 mostly unwind the fuzzer's.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=8";
}
