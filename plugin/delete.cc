/*
 * Deletes entries by rewriting the archive without them. The name list first becomes a set of
 * exact keys, a list of folder prefixes and a flag for the whole archive; the old entries are then
 * copied through a filter that asks this selection about stored names. Commit runs only after the
 * copy succeeded, and an error code from an earlier step is returned unchanged.
 */
#include "plugin/delete.h"

#include <unordered_set>

#include "plugin/names.h"
#include "plugin/rewrite.h"

namespace qarvtc {

namespace {

// "dir\*.*" names the folder dir with everything below it, "*.*" alone the
// whole archive. True for such a name, with *folder set to the part before
// the wildcard.
bool WholeFolder(const std::wstring& name, std::wstring* folder) {
  static const std::wstring kAll = L"*.*";
  if (name.size() < kAll.size() || name.compare(name.size() - kAll.size(), kAll.size(), kAll) != 0) {
    return false;
  }
  *folder = name.substr(0, name.size() - kAll.size());
  // What precedes the wildcard must be empty or end in a separator: "a*.*" gives false, so the
  // caller takes it as a plain name.
  return folder->empty() || folder->back() == L'\\' || folder->back() == L'/';
}

// Which stored names a delete list takes away.
class Selection {
 public:
  explicit Selection(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
      std::wstring folder;
      if (WholeFolder(name, &folder)) {
        std::wstring key = NameKey(HostToStored(folder));
        if (key.empty()) {
          everything_ = true;
        } else {
          exact_.insert(key);
          // The slash keeps neighbours out: key "dir" becomes "dir/", which matches "dir/a" but
          // not "dir2/a". The folder's own entry has no such slash and needs the exact key.
          folders_.push_back(key + L'/');
        }
      } else if (std::wstring key = NameKey(HostToStored(name)); !key.empty()) {
        exact_.insert(key);
      }
    }
  }

  bool Takes(const std::string& stored) const {
    if (everything_) return true;
    std::wstring key = NameKey(stored);
    if (exact_.count(key)) return true;
    for (const std::wstring& folder : folders_) {
      if (key.compare(0, folder.size(), folder) == 0) return true;
    }
    return false;
  }

 private:
  bool everything_ = false;
  std::unordered_set<std::wstring> exact_;
  std::vector<std::wstring> folders_;
};

}  // namespace

int DeleteEntries(const std::wstring& archive, const std::vector<std::wstring>& names,
                  const CompressionSettings& settings, Progress& progress) {
  if (names.empty()) return E_NO_FILES;
  Selection selection(names);
  ArchiveRewrite rewrite;
  if (int rc = rewrite.Begin(FullPath(archive), /*must_exist=*/true, settings)) return rc;
  int rc = rewrite.CopyOld([&](const std::string& name) { return !selection.Takes(name); },
                           progress);
  if (rc) return rc;
  return rewrite.Commit(progress);
}

}  // namespace qarvtc
