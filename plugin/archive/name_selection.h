// Which of an archive's entries a list of names picks, for deleting and for
// replacing. Names are those hosts give, as stored (HostToStored), and
// entries are picked by the name hosts are shown them under (ReachedName). A
// name picks the entries shown under exactly that name; only
// when the archive holds none does it pick those Windows would take for the
// same file name (letter case aside), so that of two case twins written on
// another system, the one not named stays.
#ifndef QARV_PLUGIN_ARCHIVE_NAME_SELECTION_H_
#define QARV_PLUGIN_ARCHIVE_NAME_SELECTION_H_

#include <string>
#include <unordered_set>
#include <vector>

namespace qarvtc {

class NameSelection {
 public:
  // A stored name (UTF-8, '/' between components).
  void AddName(const std::string& stored);
  // A folder with everything below it; the empty folder is the whole archive.
  void AddFolder(const std::string& stored);

  // Decides, from every name the archive holds (each as ReachedName gives
  // it), which names and folders are matched exactly and which by NameKey.
  // Before Settle, all are exact.
  void Settle(const std::unordered_set<std::string>& archive_names);

  // Whether the entry stored under this name is picked.
  bool Takes(const std::string& entry_name) const;

 private:
  struct Pick {
    std::string stored;
    bool exact = true;
  };
  std::vector<Pick> names_;
  std::vector<Pick> folders_;
  bool everything_ = false;
  // Built by Settle.
  std::unordered_set<std::string> exact_names_;
  std::unordered_set<std::wstring> blind_names_;
  std::vector<std::string> exact_folders_;   // with a trailing '/'
  std::vector<std::wstring> blind_folders_;  // keys, with a trailing '/'
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_NAME_SELECTION_H_
