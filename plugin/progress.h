// Progress reports to the host and its way to stop the work: the callbacks
// set with SetProcessDataProc(W), for all handles (handle 0 or -1) or for one.
#ifndef QARV_PLUGIN_PROGRESS_H_
#define QARV_PLUGIN_PROGRESS_H_

#include <cstdint>
#include <string>

#include "wcxhead.h"

namespace qarvtc {

struct ProgressCallbacks {
  tProcessDataProc ansi = nullptr;
  tProcessDataProcW wide = nullptr;
};

// The callbacks set for all handles. Safe from any thread.
ProgressCallbacks GlobalProgressCallbacks();
void SetGlobalProgressCallback(tProcessDataProc ansi);
void SetGlobalProgressCallbackW(tProcessDataProcW wide);

// Counts the bytes of one operation and reports them to the host: with the
// current file's name and the bytes done since the last call, at least once
// every 1 MiB. The wide callback is preferred when both are set.
class Progress {
 public:
  explicit Progress(const ProgressCallbacks& callbacks);
  // Adds bytes done on the named file (as hosts see it). False once the host
  // has asked to stop; the caller then cleans up and returns E_EABORTED.
  bool Add(const std::wstring& name, uint64_t bytes);
  // Reports what has been counted but not yet reported. False as above.
  bool Flush();
  // While the work waits (for another writer): tells the host that nothing
  // of the whole is done yet, which gives it the chance to stop. False as
  // above.
  bool Waiting(const std::wstring& name);

 private:
  ProgressCallbacks callbacks_;
  std::wstring name_;
  uint64_t pending_ = 0;
  bool stopped_ = false;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_PROGRESS_H_
