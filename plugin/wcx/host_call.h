// Calls into the plug-in that call back into the host, made safe for a host
// that never returns from a callback: some unwind past the plug-in with an
// exception of their own language, or jump out with longjmp, which runs none
// of the plug-in's destructors. The work of such a call runs on a thread of
// the plug-in's own, and the host's thread, waiting for it, makes the
// callbacks that the work asks for. A callback that never returns leaves the
// work's stack, its workers and all it holds (the archive's lock, temporary
// files, open files) intact on that thread; the next call into the plug-in
// finds the call abandoned, answers the work's callback as a host that asks
// to stop, and waits until the work has let go of all of it.
//
// A call counts as abandoned once the thread it was made on has ended, or
// when that thread calls into the plug-in again from higher up its stack than
// the callback (after a longjmp or an unwinding). A call made from inside the
// callback, further down the same stack, leaves it be, and so does a call
// from another thread while the host's thread lives: the callback may still
// come back.
#ifndef QARV_PLUGIN_WCX_HOST_CALL_H_
#define QARV_PLUGIN_WCX_HOST_CALL_H_

#include <functional>

namespace qarvtc {

// Runs work on a thread of its own and returns its result (E_NO_MEMORY when
// it runs out of memory, or no thread can be had); the callbacks it asks for
// through AskHost run on the calling thread meanwhile. work owns what it
// uses: the caller's frame may be gone before work ends.
int RunHostCall(std::function<int()> work);

// On the thread of a RunHostCall work: runs ask on the host's thread and
// returns its answer, false without running it once the call is abandoned.
// On any other thread: runs ask here.
bool AskHost(const std::function<bool()>& ask);

// Ends the calls that the host abandoned, and returns once their work has let
// go of everything. Every export calls it first.
void EndAbandonedCalls();

}  // namespace qarvtc

#endif  // QARV_PLUGIN_WCX_HOST_CALL_H_
