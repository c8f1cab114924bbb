// Which of an archive's entries a list of names picks, for deleting and for
// replacing. Names are those hosts give, as stored (HostToStored), and
// entries are picked by the name hosts are shown them under (ReachedName). A
// name picks the entries shown under exactly that name; only
// when the archive holds none does it pick those Windows would take for the
// same file name (letter case aside), so that of two case twins written on
// another system, the one not named stays.
//
// The archive's names are seen one at a time and not kept: what a selection
// holds follows the names it was given, not the archive's.
#ifndef QARV_PLUGIN_ARCHIVE_OPS_NAME_SELECTION_H_
#define QARV_PLUGIN_ARCHIVE_OPS_NAME_SELECTION_H_

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qarvtc {

class NameSelection {
 public:
  // A stored name (UTF-8, '/' between components).
  void AddName(const std::string& stored);
  // A folder with everything below it; the empty folder is the whole archive.
  void AddFolder(const std::string& stored);

  // One of the archive's names as stored, each seen once, after every
  // AddName and AddFolder and before Settle.
  void See(const std::string& entry_name);
  // Decides, from the names seen, which names and folders are matched
  // exactly and which by NameKey. Before Settle, all are exact.
  void Settle();

  // Whether the entry stored under this name is picked.
  bool Takes(const std::string& entry_name) const;
  // After Settle: whether any name seen is taken.
  bool TakesAny() const;

 private:
  struct Pick {
    std::string stored;
    bool folder = false;
    bool exact = false;      // a name seen is it (or, for a folder, lies below it)
    bool blind_hit = false;  // the archive holds a name NameKey matches
  };
  void Hit(const std::string& stored, bool folder);
  void BlindHit(const std::wstring& key, bool folders_only);

  std::vector<Pick> picks_;
  bool everything_ = false;
  bool seen_any_ = false;
  // Where each pick is, by its stored name and by its NameKey (case twins
  // share a key).
  std::unordered_map<std::string, size_t> by_name_;
  std::unordered_map<std::string, size_t> by_folder_;
  std::unordered_map<std::wstring, std::vector<size_t>> by_key_;
  // Built by Settle.
  std::unordered_set<std::string> exact_names_;
  std::unordered_set<std::wstring> blind_names_;
  std::vector<std::string> exact_folders_;   // with a trailing '/'
  std::vector<std::wstring> blind_folders_;  // keys, with a trailing '/'
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_NAME_SELECTION_H_
