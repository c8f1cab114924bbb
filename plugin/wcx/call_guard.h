// Keeps C++ exceptions from crossing the plug-in's exported functions: hosts
// are C callers and cannot unwind them.
#ifndef QARV_PLUGIN_WCX_CALL_GUARD_H_
#define QARV_PLUGIN_WCX_CALL_GUARD_H_

#include <new>

#include "wcxhead.h"

namespace qarvtc {

// Runs work() and returns its result; running out of memory anywhere in it
// ends the call with E_NO_MEMORY.
template <typename Work>
int Guarded(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return E_NO_MEMORY;
  }
}

}  // namespace qarvtc

#endif  // QARV_PLUGIN_WCX_CALL_GUARD_H_
