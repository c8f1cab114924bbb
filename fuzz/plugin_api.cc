#include "fuzz/plugin_api.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "wcxhead.h"

namespace qarvfuzz {

namespace {

struct Plugin {
  HANDLE (*open)(tOpenArchiveData*) = nullptr;
  HANDLE (*open_w)(tOpenArchiveDataW*) = nullptr;
  int (*read_header_ex)(HANDLE, tHeaderDataEx*) = nullptr;
  int (*process)(HANDLE, int, char*, char*) = nullptr;
  int (*close)(HANDLE) = nullptr;
  int (*pack)(char*, char*, char*, char*, int) = nullptr;
  int (*del)(char*, char*) = nullptr;
  void (*set_params)(PackDefaultParamStruct*) = nullptr;
};

Plugin& plugin() {
  static Plugin p;
  return p;
}

template <typename Fn>
void Bind(void* module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(module, name));
  if (!*fn) {
    std::fprintf(stderr, "the plug-in lacks %s\n", name);
    std::abort();
  }
}

std::string ExeDir() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  FUZZ_CHECK(n > 0 && static_cast<size_t>(n) < path.size());
  path.resize(n);
  return path.substr(0, path.rfind('/') + 1);
}

// A host's list: each name ended by a NUL, then an empty name.
std::string NameList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  return list + '\0';
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Where this process keeps its files: /dev/shm when there is one, else
// $TMPDIR or /tmp.
std::string TempBase() {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// The settings file the plug-in is pointed at, removed at exit. It asks for
// one thread: every input is small, and a worker thread per run (started,
// handed a few KiB, joined) costs more than the work, so the targets go
// through the one-thread paths of packing, rewriting and extracting; the
// workers' hand-offs are the native thread-sanitizer tests' to check. And it
// asks for the fastest level: what is under test is how the plug-in frames
// and carries entries, which no level changes, not the encoder's effort.
class SettingsFile {
 public:
  SettingsFile() {
    std::string templ = TempBase() + "/qarv-fuzz-XXXXXX.ini";
    const int fd = mkstemps(templ.data(), 4);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    path_ = templ;
    WriteFile(path_, "[qarvtc]\nthreads=1\nlevel=1\n");
  }
  ~SettingsFile() { std::remove(path_.c_str()); }
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void LoadPlugin() {
  if (plugin().open) return;
  const char* given = std::getenv("QARV_FUZZ_PLUGIN");
  const std::string path = given && *given ? given : ExeDir() + "fuzz-plugin/qarvtc.wcx";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    std::abort();
  }
  Plugin& p = plugin();
  Bind(module, "OpenArchive", &p.open);
  Bind(module, "OpenArchiveW", &p.open_w);
  Bind(module, "ReadHeaderEx", &p.read_header_ex);
  Bind(module, "ProcessFile", &p.process);
  Bind(module, "CloseArchive", &p.close);
  Bind(module, "PackFiles", &p.pack);
  Bind(module, "DeleteFiles", &p.del);
  Bind(module, "PackSetDefaultParams", &p.set_params);

  static const SettingsFile settings;
  PackDefaultParamStruct params{};
  params.size = sizeof params;
  params.PluginInterfaceVersionHi = 2;
  params.PluginInterfaceVersionLow = 10;
  FUZZ_CHECK(settings.path().size() < sizeof params.DefaultIniName);
  std::memcpy(params.DefaultIniName, settings.path().c_str(), settings.path().size() + 1);
  p.set_params(&params);
}

Workspace::Workspace() {
  std::string templ = TempBase() + "/qarv-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(templ.data()) != nullptr);
  dir_ = templ;
}

Workspace::~Workspace() { nftw(dir_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

void Workspace::Clear() const {
  for (const std::string& name : Names()) {
    const std::string path = Path(name);
    nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
}

std::vector<std::string> Workspace::Names() const {
  std::vector<std::string> names;
  DIR* d = opendir(dir_.c_str());
  FUZZ_CHECK(d != nullptr);
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  close(fd);
}

bool ReadFile(const std::string& path, std::string* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Read straight into the string, sized once from the file's size (grown
  // only if the file grows meanwhile).
  struct stat st;
  size_t size = fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  bytes->resize(size + 1);
  size_t have = 0;
  ssize_t n;
  while ((n = read(fd, &(*bytes)[have], bytes->size() - have)) > 0) {
    have += static_cast<size_t>(n);
    if (have == bytes->size()) bytes->resize(2 * have);
  }
  close(fd);
  bytes->resize(have);
  return n == 0;
}

std::vector<Listed> List(const std::string& archive, int* end) {
  std::vector<Listed> listed;
  for (Walked& w : Walk(archive, OpenWith::kAnsi, "",
                        [](size_t, const Listed&) { return Action::kSkip; }, end)) {
    listed.push_back(std::move(w.entry));
  }
  return listed;
}

int DeleteFiles(const std::string& archive, const std::vector<std::string>& names) {
  std::string arc = archive, list = NameList(names);
  return plugin().del(arc.data(), list.data());
}

int PackFiles(const std::string& archive, const std::string& src_dir,
              const std::vector<std::string>& names) {
  std::string arc = archive, src = src_dir, list = NameList(names);
  return plugin().pack(arc.data(), nullptr, src.data(), list.data(), PK_PACK_SAVE_PATHS);
}

namespace internal {

void* Open(const std::string& archive, OpenWith open_with, int* result) {
  HANDLE h;
  if (open_with == OpenWith::kWide) {
    // The workspace's paths are ASCII: each byte is a UTF-16 unit.
    std::u16string name(archive.begin(), archive.end());
    tOpenArchiveDataW open{};
    open.ArcName = name.data();
    open.OpenMode = PK_OM_EXTRACT;
    h = plugin().open_w(&open);
    *result = open.OpenResult;
  } else {
    std::string name = archive;
    tOpenArchiveData open{};
    open.ArcName = name.data();
    open.OpenMode = PK_OM_EXTRACT;
    h = plugin().open(&open);
    *result = open.OpenResult;
  }
  FUZZ_CHECK((h != nullptr) == (*result == 0));
  return h;
}

int Next(void* handle, Listed* entry) {
  tHeaderDataEx header{};
  int rc = plugin().read_header_ex(handle, &header);
  if (rc != 0) return rc;
  entry->name = header.FileName;
  entry->size = uint64_t{header.UnpSizeHigh} << 32 | header.UnpSize;
  // A Unix mode, as the Linux plug-in gives it.
  entry->directory = (header.FileAttr & 0170000) == 0040000;
  entry->symlink = (header.FileAttr & 0170000) == 0120000;
  return 0;
}

int Process(void* handle, Action action, const std::string& dest) {
  std::string name = dest;
  const int op = action == Action::kSkip ? PK_SKIP : action == Action::kTest ? PK_TEST : PK_EXTRACT;
  return plugin().process(handle, op, nullptr, action == Action::kExtract ? name.data() : nullptr);
}

void Close(void* handle) { FUZZ_CHECK(plugin().close(handle) == 0); }

}  // namespace internal

}  // namespace qarvfuzz
