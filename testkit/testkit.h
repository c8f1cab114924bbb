// Helpers for the Windows-side tests: temporary folders, whole-file reads and
// writes, and starting a program with an exact command line.
#ifndef QARV_TESTKIT_TESTKIT_H_
#define QARV_TESTKIT_TESTKIT_H_

#include <windows.h>

#include <memory>
#include <string>
#include <vector>
#include <utility>
#include <vector>

namespace testkit {

// A fresh, empty folder under the system's temporary folder, removed with all
// its contents (read-only files included) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, ending with a backslash.
  const std::string& path() const { return path_; }
  // path() followed by name.
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Removes a folder and everything below it; read-only attributes are cleared
// first. Missing paths are fine.
void RemoveTree(const std::string& path);

// The whole contents of a file; reading a missing file fails the test.
std::string ReadFile(const std::string& path);
// Creates or replaces a file with exactly these bytes.
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
// GetFileAttributesA, or INVALID_FILE_ATTRIBUTES.
DWORD Attributes(const std::string& path);
// Creates a folder (its parent must exist).
void MakeDir(const std::string& path);
// The names in a folder (dir ends with a backslash), sorted, without "." and
// "..".
std::vector<std::string> ListDir(const std::string& dir);

// The folder that holds the running test program, ending with a backslash.
std::string ExeDir();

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
