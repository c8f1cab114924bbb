#include "plugin/archive/ops/delete.h"

#include "plugin/platform/file.h"
#include "plugin/archive/ops/name_selection.h"
#include "plugin/archive/tar/names.h"
#include "plugin/archive/ops/rewrite.h"
#include "plugin/platform/system.h"
#include "wcx_results.h"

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
  return folder->empty() || IsPathSeparator(folder->back());
}

// Which stored names a delete list takes away.
NameSelection Select(const std::vector<std::wstring>& names) {
  NameSelection selection;
  for (const std::wstring& name : names) {
    std::wstring folder;
    if (WholeFolder(name, &folder)) {
      selection.AddFolder(HostToStored(folder));
    } else {
      selection.AddName(HostToStored(name));
    }
  }
  return selection;
}

}  // namespace

int DeleteEntries(const std::wstring& archive, const std::vector<std::wstring>& names,
                  const CompressionSettings& settings, Progress& progress) {
  if (names.empty()) return E_NO_FILES;
  NameSelection selection = Select(names);
  ArchiveRewrite rewrite;
  if (int rc = rewrite.Begin(FullPath(archive), /*must_exist=*/true, settings, progress)) {
    return rc;
  }
  if (int rc = rewrite.OldNames([&](const std::string& name) { selection.See(name); })) {
    return rc;
  }
  selection.Settle();
  // Nothing named is there: the archive stays as it is, not written again.
  if (!selection.TakesAny()) return 0;
  int rc = rewrite.CopyOld([&](const TarEntry& entry) { return !selection.Takes(entry.name); },
                           progress);
  if (rc) return rc;
  return rewrite.Commit(progress);
}

}  // namespace qarvtc
