// The plug-in as a host drives it: the Linux shared object (qarvtc.wcx),
// loaded once, and its exported functions (OpenArchive or OpenArchiveW,
// ReadHeaderEx, ProcessFile, CloseArchive, PackFiles, DeleteFiles) called
// with paths in a private folder on tmpfs. The API fuzz targets reach the
// plug-in only through this.
#ifndef QARV_FUZZ_PLUGIN_API_H_
#define QARV_FUZZ_PLUGIN_API_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qarvfuzz {

// Loads the plug-in: $QARV_FUZZ_PLUGIN, else fuzz-plugin/qarvtc.wcx beside
// the running program, and points it at a settings file of this process's
// own that asks for one thread and the fastest level. Stops the run when it
// cannot.
void LoadPlugin();

// A folder of this process's own, in /dev/shm when there is one (else
// $TMPDIR or /tmp), emptied by Clear and removed at exit.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // A path in the folder, "/" included at the end when name is empty.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Clear() const;
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;

 private:
  std::string dir_;
};

void WriteFile(const std::string& path, const std::string& bytes);
// The whole file; false when it cannot be read.
bool ReadFile(const std::string& path, std::string* bytes);

struct Listed {
  std::string name;  // as the plug-in shows it
  uint64_t size = 0;
  bool directory = false;
  bool symlink = false;
};

// Which form of OpenArchive opens the archive: the ANSI one (UTF-8 here) or
// the W one (UTF-16).
enum class OpenWith { kAnsi, kWide };

// What the host does with each entry of a walk.
enum class Action { kSkip, kTest, kExtract };

struct Walked {
  Listed entry;
  int result = 0;  // of ProcessFile
};

// Opens the archive and walks it: ReadHeaderEx, then ProcessFile with the
// action `choose` gives (called with the entry's position and listing),
// extracting to extract_dir + position. *end is what ended the walk:
// E_END_ARCHIVE, another result of ReadHeaderEx, or the open's result.
template <typename Choose>
std::vector<Walked> Walk(const std::string& archive, OpenWith open_with,
                         const std::string& extract_dir, Choose choose, int* end);

// Lists the archive (every entry skipped); *end as for Walk.
std::vector<Listed> List(const std::string& archive, int* end);

// DeleteFiles and PackFiles with their list of names (each ended by a NUL
// here).
int DeleteFiles(const std::string& archive, const std::vector<std::string>& names);
int PackFiles(const std::string& archive, const std::string& src_dir,
              const std::vector<std::string>& names);

namespace internal {
void* Open(const std::string& archive, OpenWith open_with, int* result);
int Next(void* handle, Listed* entry);
int Process(void* handle, Action action, const std::string& dest);
void Close(void* handle);
}  // namespace internal

template <typename Choose>
std::vector<Walked> Walk(const std::string& archive, OpenWith open_with,
                         const std::string& extract_dir, Choose choose, int* end) {
  std::vector<Walked> walked;
  void* h = internal::Open(archive, open_with, end);
  if (!h) return walked;
  for (;;) {
    Walked w;
    *end = internal::Next(h, &w.entry);
    if (*end != 0) break;
    const Action action = choose(walked.size(), w.entry);
    w.result = internal::Process(h, action, extract_dir + std::to_string(walked.size()));
    walked.push_back(std::move(w));
  }
  internal::Close(h);
  return walked;
}

}  // namespace qarvfuzz

#endif  // QARV_FUZZ_PLUGIN_API_H_
