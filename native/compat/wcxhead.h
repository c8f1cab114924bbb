// What the platform-free core takes from wcxhead.h, for the native build: the
// result codes and the progress callback types (progress.h names them). The
// Windows builds use the real header; this folder comes first on the native
// build's include path only.
#ifndef QARV_WCXHEAD_H_
#define QARV_WCXHEAD_H_

#include "wcx_results.h"

typedef int (*tProcessDataProc)(char* FileName, int Size);
typedef int (*tProcessDataProcW)(wchar_t* FileName, int Size);

#endif  // QARV_WCXHEAD_H_
