// Helpers for tests on any platform: temporary folders, whole-file reads and
// writes, folders and their listings. Paths are in the system's code page
// (UTF-8 outside Windows); '/' separates components on every system, so tests
// can name paths the same way everywhere.
#ifndef QARV_TESTKIT_FILES_H_
#define QARV_TESTKIT_FILES_H_

#include <string>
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

  // The folder's path, ending with the system's separator.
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
// A file's bytes in UTF-16 with its byte-order mark, from ASCII text (as
// hosts write their ini files).
inline std::string Utf16FileBytes(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates a folder (its parent must exist).
void MakeDir(const std::string& path);
// The names in a folder (dir ends with a separator), sorted, without "." and
// "..".
std::vector<std::string> ListDir(const std::string& dir);

// The 8.3 short spelling of an existing path, other than the path itself;
// fails the test when there is none. Empty on systems without short names.
std::wstring ShortPath(const std::wstring& path);

// The folder that holds the running test program, ending with the system's
// separator.
std::string ExeDir();

}  // namespace testkit

#endif  // QARV_TESTKIT_FILES_H_
