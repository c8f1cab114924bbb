#include "plugin/archive/ops/pack.h"

#include <algorithm>
#include <unordered_set>

#include "plugin/archive/entries/archive_writer.h"
#include "plugin/archive/tar/dos_time.h"
#include "plugin/platform/file.h"
#include "plugin/archive/ops/name_selection.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/ops/rewrite.h"
#include "plugin/platform/system.h"
#include "wcxhead.h"

namespace qarvtc {

namespace {

struct Item {
  std::wstring source;  // full path of the file or folder to pack
  std::string stored;   // its name in the archive
  bool is_dir = false;
};

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return FileNameKey(a) == FileNameKey(b);
}

// The items to pack, in list order; the archive itself and names that come
// to nothing are left out, and of two items with the same stored name the
// later one is kept.
std::vector<Item> ListItems(const PackRequest& request, const std::wstring& archive) {
  std::wstring folder = FolderPrefix(request.src_path);
  std::wstring sub_path = FolderPrefix(request.sub_path);
  std::vector<Item> items;
  for (const std::wstring& name : request.names) {
    Item item;
    std::wstring relative = name;
    item.is_dir = !relative.empty() && IsPathSeparator(relative.back());
    while (!relative.empty() && IsPathSeparator(relative.back())) relative.pop_back();
    if (relative.empty()) continue;
    item.source = FullPath(folder + relative);
    if (SamePath(item.source, archive)) continue;
    item.stored = HostToStored(
        sub_path + ((request.flags & PK_PACK_SAVE_PATHS) ? relative : FileNamePart(relative)));
    if (item.stored.empty()) continue;
    items.push_back(std::move(item));
  }

  std::unordered_set<std::wstring> seen;
  std::vector<Item> unique;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (seen.insert(NameKey(it->stored)).second) unique.push_back(std::move(*it));
  }
  std::reverse(unique.begin(), unique.end());
  return unique;
}

// The entry's owner and permission bits, as the system gives them.
void SetOwnerAndMode(const FileInfo& info, AccountNames& names, TarEntry* entry) {
  entry->mode = info.mode;
  entry->uid = info.uid;
  entry->gid = info.gid;
  entry->uname = names.User(info.uid);
  entry->gname = names.Group(info.gid);
}

int PackDirectory(const Item& item, ArchiveWriter& writer, AccountNames& names) {
  FileInfo info;
  if (!PathInfo(item.source, &info) || !info.directory) return E_EOPEN;
  TarEntry entry;
  entry.name = item.stored;
  entry.type = EntryType::kDirectory;
  SetOwnerAndMode(info, names, &entry);
  FileTimeToUnix(info.write_time, &entry.mtime, &entry.mtime_nsec);
  return writer.AddDirectory(entry);
}

// A symbolic link where the system keeps links (see ReadSymlink): true with
// *rc set once it is packed as a link, whether or not its target is there.
bool PackSymlink(const Item& item, ArchiveWriter& writer, AccountNames& names, int* rc) {
  TarEntry entry;
  FileInfo info;
  if (!ReadSymlink(item.source, &entry.link_target, &info)) return false;
  entry.name = item.stored;
  entry.type = EntryType::kSymlink;
  SetOwnerAndMode(info, names, &entry);
  // A link's own bits mean nothing; tar stores them all.
  entry.mode = 0777;
  FileTimeToUnix(info.write_time, &entry.mtime, &entry.mtime_nsec);
  *rc = writer.AddSymlink(entry);
  return true;
}

int PackFile(const Item& item, ArchiveWriter& writer, AccountNames& names, Progress& progress) {
  File file;
  if (!file.OpenRead(item.source)) return E_EOPEN;
  FileInfo info;
  if (!file.Info(&info)) return E_EREAD;
  TarEntry entry;
  entry.name = item.stored;
  entry.type = EntryType::kFile;
  entry.size = info.size;
  SetOwnerAndMode(info, names, &entry);
  FileTimeToUnix(info.write_time, &entry.mtime, &entry.mtime_nsec);
  FileEntryData data(file, entry.size);
  return writer.AddFile(entry, data, progress, item.source);
}

// Deletes what was packed: files (read-only ones too: the host asked for them
// to be moved), then the listed folders that are empty by now, deepest first.
// Failures are left alone: the archive already holds everything.
void DeleteSources(const std::vector<Item>& items) {
  std::vector<std::wstring> folders;
  for (const Item& item : items) {
    // A link was packed as a link, and goes itself; what it names is not
    // the host's to change.
    std::string target;
    FileInfo link_info;
    const bool link = ReadSymlink(item.source, &target, &link_info);
    if (item.is_dir && !link) {
      folders.push_back(item.source);
      continue;
    }
    FileInfo info;
    if (!link && PathInfo(item.source, &info) && info.read_only) SetReadOnly(item.source, false);
    RemoveFileAt(item.source);
  }
  auto depth = [](const std::wstring& path) {
    return std::count_if(path.begin(), path.end(), IsPathSeparator);
  };
  std::stable_sort(folders.begin(), folders.end(),
                   [&](const std::wstring& a, const std::wstring& b) { return depth(a) > depth(b); });
  for (const std::wstring& folder : folders) RemoveFolder(folder);
}

}  // namespace

int Pack(const PackRequest& request, const CompressionSettings& settings, Progress& progress) {
  if (request.archive.empty()) return E_ECREATE;
  std::wstring archive = FullPath(request.archive);
  std::vector<Item> items = ListItems(request, archive);
  if (items.empty()) return E_NO_FILES;

  ArchiveRewrite rewrite;
  if (int rc = rewrite.Begin(archive, /*must_exist=*/false, settings, progress)) return rc;
  // A damaged old archive is found before any source is read.
  NameSelection replaced;
  for (const Item& item : items) replaced.AddName(item.stored);
  if (int rc = rewrite.OldNames([&](const std::string& name) { replaced.See(name); })) {
    return rc;
  }
  replaced.Settle();
  AccountNames names;
  for (const Item& item : items) {
    int rc = 0;
    if (!PackSymlink(item, rewrite.writer(), names, &rc)) {
      rc = item.is_dir ? PackDirectory(item, rewrite.writer(), names)
                       : PackFile(item, rewrite.writer(), names, progress);
    }
    if (rc) return rc;
  }
  int rc = rewrite.CopyOld([&](const TarEntry& entry) { return !replaced.Takes(entry.name); },
                           progress);
  if (rc) return rc;
  const bool moving = (request.flags & PK_PACK_MOVE_FILES) != 0;
  if (int rc = rewrite.Commit(progress, /*durable=*/moving)) return rc;
  if (moving) DeleteSources(items);
  return 0;
}

}  // namespace qarvtc
