#include "plugin/wcx/host_call.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "plugin/platform/sync.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

struct HostCall {
  ThreadMark host;  // the thread the call was made on
  std::function<int()> work;
  std::thread thread;

  Mutex mu;
  CondVar cv;
  const std::function<bool()>* ask = nullptr;  // the callback asked for, until answered
  bool answered = false;
  bool answer = false;
  // While the host's thread runs a callback: the frame that called it.
  const char* callback_frame = nullptr;
  bool abandoned = false;
  bool done = false;
  int result = 0;

  // A call abandoned and never ended, when the plug-in goes (at the
  // process's end): its thread waits for good and is left to the system.
  ~HostCall() {
    if (thread.joinable()) thread.detach();
  }
};

// The calls under way, owned here: a host that abandons a call never comes
// back to free it.
Mutex g_calls_mu;
std::vector<std::unique_ptr<HostCall>> g_calls;
// How many of them wait for a callback to come back: while none does, no call
// can be abandoned.
std::atomic<int> g_in_callbacks{0};

// On a call's work thread: that call.
thread_local HostCall* t_call = nullptr;

void Forget(HostCall* call) {
  std::lock_guard<Mutex> lock(g_calls_mu);
  for (auto it = g_calls.begin(); it != g_calls.end(); ++it) {
    if (it->get() == call) {
      g_calls.erase(it);
      return;
    }
  }
}

// On the host's thread: makes the callbacks the work asks for until it is
// done. Not inlined, so that its frame lies below its caller's.
__attribute__((noinline)) int Serve(HostCall& call) {
  std::unique_lock<Mutex> lock(call.mu);
  for (;;) {
    call.cv.Wait(lock, [&] { return call.done || (call.ask && !call.answered); });
    if (call.done) return call.result;
    const std::function<bool()>& ask = *call.ask;
    call.callback_frame = static_cast<const char*>(__builtin_frame_address(0));
    ++g_in_callbacks;
    lock.unlock();
    const bool answer = ask();
    lock.lock();
    --g_in_callbacks;
    call.callback_frame = nullptr;
    call.answer = answer;
    call.answered = true;
    call.cv.NotifyAll();
  }
}

// Whether the host left this call inside a callback for good, as seen from
// a call into the plug-in whose frame is `here`.
bool Abandoned(const HostCall& call, const char* here) {
  if (!call.callback_frame) return false;
  if (call.host.Ended()) return true;
  // The stack grows down: a frame above the callback's means it is gone.
  return call.host.IsCurrent() && here > call.callback_frame;
}

}  // namespace

int RunHostCall(std::function<int()> work) {
  HostCall* call;
  {
    std::lock_guard<Mutex> lock(g_calls_mu);
    g_calls.push_back(std::make_unique<HostCall>());
    call = g_calls.back().get();
  }
  call->work = std::move(work);
  try {
    call->thread = std::thread([call] {
      t_call = call;
      int rc;
      try {
        rc = call->work();
      } catch (const std::bad_alloc&) {
        rc = E_NO_MEMORY;
      }
      std::lock_guard<Mutex> lock(call->mu);
      call->result = rc;
      call->done = true;
      call->cv.NotifyAll();
    });
  } catch (const std::system_error&) {
    Forget(call);
    return E_NO_MEMORY;
  }
  const int result = Serve(*call);
  call->thread.join();
  Forget(call);
  return result;
}

bool AskHost(const std::function<bool()>& ask) {
  HostCall* call = t_call;
  if (!call) return ask();
  std::unique_lock<Mutex> lock(call->mu);
  if (call->abandoned) return false;
  call->ask = &ask;
  call->answered = false;
  call->cv.NotifyAll();
  call->cv.Wait(lock, [&] { return call->answered || call->abandoned; });
  call->ask = nullptr;
  return !call->abandoned && call->answer;
}

void EndAbandonedCalls() {
  if (g_in_callbacks.load() == 0) return;
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  std::vector<HostCall*> ended;
  {
    std::lock_guard<Mutex> lock(g_calls_mu);
    for (const std::unique_ptr<HostCall>& call : g_calls) {
      std::lock_guard<Mutex> call_lock(call->mu);
      if (call->abandoned || !Abandoned(*call, here)) continue;
      call->abandoned = true;
      call->callback_frame = nullptr;
      --g_in_callbacks;
      call->cv.NotifyAll();
      ended.push_back(call.get());
    }
  }
  // The work, told to stop, lets go of its lock, files and workers.
  for (HostCall* call : ended) {
    call->thread.join();
    Forget(call);
  }
}

}  // namespace qarvtc
