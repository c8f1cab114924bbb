// The host's progress callbacks, as SetProcessDataProc(W) hands them over,
// for all handles (handle 0 or -1) or for one, and the reports of a Progress
// turned into calls of them.
#ifndef QARV_PLUGIN_WCX_HOST_PROGRESS_H_
#define QARV_PLUGIN_WCX_HOST_PROGRESS_H_

#include "plugin/archive/work/progress.h"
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

// Reports that go to these callbacks: the wide one when both are set, the
// name in the ANSI code page for the other; nowhere when neither is.
Progress::Report HostReport(const ProgressCallbacks& callbacks);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_WCX_HOST_PROGRESS_H_
