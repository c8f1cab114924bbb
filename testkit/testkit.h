// Helpers for the Windows-side tests: the file helpers of files.h, file
// attributes, and starting a program with an exact command line.
#ifndef QARV_TESTKIT_TESTKIT_H_
#define QARV_TESTKIT_TESTKIT_H_

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testkit/files.h"

namespace testkit {

// GetFileAttributesA, or INVALID_FILE_ATTRIBUTES.
DWORD Attributes(const std::string& path);

struct RunResult {
  DWORD exit_code = 0;
  std::string out;  // standard output, as bytes
  std::string err;  // standard error, as bytes
};

struct RunOptions {
  std::string cwd;    // current folder for the child; empty: inherit
  std::string input;  // written to the child's standard input, then closed
  // When false, the child's standard input is a pipe that stays open until
  // the child ends (so a read would wait forever). Used to show that a
  // program does not read.
  bool close_input = true;
  DWORD timeout_ms = 30000;
  // Variables set for the child on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // When true, standard error is the same pipe as standard output, so that
  // out shows the order in which the two were written; err stays empty.
  bool merge_stderr = false;
};

// Starts a program with CreateProcessA and exactly this command line; stdout
// and stderr are pipes. A child still running at the timeout is killed and
// fails the test.
RunResult Run(const std::string& application, const std::string& command_line,
              const RunOptions& options = {});

// A program started as Run starts it, with its standard input kept open, so
// that a test can look at its output while it runs and feed it input later.
// RunOptions::input is written at start; close_input and timeout_ms apply to
// Finish. A child still running when the object goes away is killed.
class Child {
 public:
  Child(const std::string& application, const std::string& command_line,
        const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Standard output received so far.
  std::string OutputSoFar() const;
  // Waits up to ms milliseconds; true when the child has ended.
  bool WaitForExit(DWORD ms);
  void WriteInput(const std::string& bytes);
  void CloseInput();
  // Closes standard input (unless close_input is false: then it stays open
  // until the child ends), waits for the end (killing the child and failing
  // the test at the timeout) and returns the status and all output.
  RunResult Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace testkit

#endif  // QARV_TESTKIT_TESTKIT_H_
