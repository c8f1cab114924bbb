#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace testkit {

DWORD Attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }


namespace {

// The environment block for a child: this process's variables, with those
// given set on top (names compare without regard to case, as Windows does).
std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> vars;
  char* block = GetEnvironmentStringsA();
  for (const char* p = block; *p; p += std::strlen(p) + 1) vars.emplace_back(p);
  FreeEnvironmentStringsA(block);
  for (const auto& [name, value] : extra) {
    std::string prefix = name + "=";
    std::erase_if(vars, [&](const std::string& v) {
      return v.size() >= prefix.size() &&
             CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, v.data(),
                            static_cast<int>(prefix.size()), prefix.data(),
                            static_cast<int>(prefix.size())) == CSTR_EQUAL;
    });
    vars.push_back(prefix + value);
  }
  std::string out;
  for (const std::string& v : vars) out += v + '\0';
  return out + '\0';
}

}  // namespace

struct Child::State {
  RunOptions options;
  std::string command_line;
  HANDLE process = nullptr;
  HANDLE input = nullptr;
  mutable std::mutex mutex;
  std::string out, err;
  std::vector<std::thread> drains;

  // Reads a pipe to its end on a thread of its own, so that a child writing a
  // lot to both stdout and stderr never blocks.
  void Drain(HANDLE pipe, std::string* into) {
    drains.emplace_back([this, pipe, into] {
      char buf[4096];
      DWORD got = 0;
      while (::ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(mutex);
        into->append(buf, got);
      }
      CloseHandle(pipe);
    });
  }
};

Child::Child(const std::string& application, const std::string& command_line,
             const RunOptions& options)
    : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->command_line = command_line;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read = nullptr, err_write;
  CreatePipe(&in_read, &in_write, &inherit, 0);
  CreatePipe(&out_read, &out_write, &inherit, 0);
  if (options.merge_stderr) {
    err_write = out_write;
  } else {
    CreatePipe(&err_read, &err_write, &inherit, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  }
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi{};
  std::string cmd = command_line;
  std::string env = options.env.empty() ? std::string() : EnvironmentBlock(options.env);
  // Wine now and then fails to start a process on a loaded machine with an
  // internal error; a second try starts it.
  BOOL ok = FALSE;
  for (int attempt = 0; attempt < 5 && !ok; ++attempt) {
    if (attempt > 0) Sleep(200);
    ok = CreateProcessA(application.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0,
                        env.empty() ? nullptr : env.data(),
                        options.cwd.empty() ? nullptr : options.cwd.c_str(), &si, &pi);
    if (!ok && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (!options.merge_stderr) CloseHandle(err_write);
  if (!ok) {
    ADD_FAILURE() << "cannot start " << application << " (error " << GetLastError() << ")";
    CloseHandle(in_write);
    CloseHandle(out_read);
    if (err_read) CloseHandle(err_read);
    return;
  }
  CloseHandle(pi.hThread);
  state_->process = pi.hProcess;
  state_->input = in_write;
  state_->Drain(out_read, &state_->out);
  if (err_read) state_->Drain(err_read, &state_->err);
  WriteInput(options.input);
}

Child::~Child() {
  if (state_->process && WaitForSingleObject(state_->process, 0) != WAIT_OBJECT_0) {
    TerminateProcess(state_->process, 255);
    WaitForSingleObject(state_->process, INFINITE);
  }
  CloseInput();
  for (std::thread& t : state_->drains) t.join();
  if (state_->process) CloseHandle(state_->process);
}

std::string Child::OutputSoFar() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->out;
}

bool Child::WaitForExit(DWORD ms) {
  return !state_->process || WaitForSingleObject(state_->process, ms) == WAIT_OBJECT_0;
}

void Child::WriteInput(const std::string& bytes) {
  DWORD wrote = 0;
  if (state_->input && !bytes.empty())
    ::WriteFile(state_->input, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
}

void Child::CloseInput() {
  if (state_->input) CloseHandle(state_->input);
  state_->input = nullptr;
}

RunResult Child::Finish() {
  RunResult result;
  if (!state_->process) return result;
  if (state_->options.close_input) CloseInput();
  if (!WaitForExit(state_->options.timeout_ms)) {
    ADD_FAILURE() << state_->command_line << " still running after "
                  << state_->options.timeout_ms << " ms";
    TerminateProcess(state_->process, 255);
    WaitForSingleObject(state_->process, INFINITE);
  }
  CloseInput();
  GetExitCodeProcess(state_->process, &result.exit_code);
  for (std::thread& t : state_->drains) t.join();
  state_->drains.clear();
  result.out = state_->out;
  result.err = state_->err;
  return result;
}

RunResult Run(const std::string& application, const std::string& command_line,
              const RunOptions& options) {
  return Child(application, command_line, options).Finish();
}

}  // namespace testkit
