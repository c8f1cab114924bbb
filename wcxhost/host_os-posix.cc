// The POSIX half of host_os.h: arguments and names are UTF-8 on the system's
// side.
#include "wcxhost/host_os.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plugin/platform/system.h"

namespace wcxhost {

namespace {

std::string Utf8(const std::wstring& text) {
  return qarvtc::FromWide(qarvtc::CodePage::kUtf8, text);
}
std::wstring Wide(const std::string& text) {
  return qarvtc::ToWide(qarvtc::CodePage::kUtf8, text);
}

void Write(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::vector<std::wstring> Arguments(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(Wide(argv[i]));
  return args;
}

void WriteOut(const std::string& bytes) { Write(1, bytes); }
void WriteErr(const std::string& bytes) { Write(2, bytes); }

std::wstring ProgramFolder() {
  std::string path(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return Wide(path.substr(0, path.find_last_of('/') + 1));
}

Module::~Module() {
  if (handle_) dlclose(handle_);
}

bool Module::Load(const std::wstring& path, std::string* why) {
  std::string name = Utf8(path);
  // A bare name is a file in the current folder, not one on the library path.
  if (name.find('/') == std::string::npos) name = "./" + name;
  handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) *why = dlerror();
  return handle_ != nullptr;
}

void* Module::Function(const char* name) const { return dlsym(handle_, name); }

bool MakeFolder(const std::wstring& path) {
  return mkdir(Utf8(path).c_str(), 0777) == 0 || errno == EEXIST;
}

bool IsFolder(const std::wstring& path) {
  struct stat st;
  return stat(Utf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<FolderEntry> ListFolder(const std::wstring& path) {
  std::vector<FolderEntry> entries;
  const std::string folder = Utf8(path);
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return entries;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // A link to a folder is listed as the link: the plug-in packs it as one,
    // and what it names is not part of this folder.
    struct stat st;
    bool is_dir = lstat((folder + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({Wide(name), is_dir});
  }
  closedir(d);
  return entries;
}

}  // namespace wcxhost
