// What wcxhost asks of the system: its arguments, its output, its own folder,
// loading a plug-in and finding its functions, and folders. Paths and
// arguments are wide strings in the system's spelling.
#ifndef QARV_WCXHOST_HOST_OS_H_
#define QARV_WCXHOST_HOST_OS_H_

#include <string>
#include <vector>

namespace wcxhost {

// The program's arguments after its own name.
std::vector<std::wstring> Arguments(int argc, char** argv);

// Writes bytes to standard output or standard error.
void WriteOut(const std::string& bytes);
void WriteErr(const std::string& bytes);

// The folder that holds the running program, ending with a separator.
std::wstring ProgramFolder();

// A loaded plug-in, let go of when the object goes away.
class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // False with *why set when the plug-in cannot be loaded.
  bool Load(const std::wstring& path, std::string* why);
  // The exported function of that name, or null.
  void* Function(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// Creates one folder (its parent must exist); true also when one is there.
bool MakeFolder(const std::wstring& path);
bool IsFolder(const std::wstring& path);

struct FolderEntry {
  std::wstring name;
  bool folder = false;
};
// What a folder holds, without "." and "..". A link to a folder is no folder
// here: listing a tree never descends through one.
std::vector<FolderEntry> ListFolder(const std::wstring& path);

}  // namespace wcxhost

#endif  // QARV_WCXHOST_HOST_OS_H_
