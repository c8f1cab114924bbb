// Helpers for the Windows-side tests: temporary folders, whole-file reads and
// writes, and starting a program with an exact command line.
#ifndef QARV_TESTKIT_TESTKIT_H_
#define QARV_TESTKIT_TESTKIT_H_

#include <windows.h>

#include <string>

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
};

// Starts a program with CreateProcessA and exactly this command line; stdout
// and stderr are pipes. A child still running at the timeout is killed and
// fails the test.
RunResult Run(const std::string& application, const std::string& command_line,
              const RunOptions& options = {});

}  // namespace testkit

#endif  // QARV_TESTKIT_TESTKIT_H_
