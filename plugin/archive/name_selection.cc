#include "plugin/archive/name_selection.h"

#include "plugin/archive/names.h"

namespace qarvtc {

namespace {

bool Below(const std::string& name, const std::string& folder_slash) {
  return name.compare(0, folder_slash.size(), folder_slash) == 0;
}

bool Below(const std::wstring& key, const std::wstring& folder_slash) {
  return key.compare(0, folder_slash.size(), folder_slash) == 0;
}

}  // namespace

void NameSelection::AddName(const std::string& stored) {
  if (stored.empty()) return;
  names_.push_back({stored, true});
  exact_names_.insert(stored);
}

void NameSelection::AddFolder(const std::string& stored) {
  if (stored.empty()) {
    everything_ = true;
    return;
  }
  folders_.push_back({stored, true});
  exact_names_.insert(stored);
  exact_folders_.push_back(stored + '/');
}

void NameSelection::Settle(const std::unordered_set<std::string>& archive_names) {
  exact_names_.clear();
  blind_names_.clear();
  exact_folders_.clear();
  blind_folders_.clear();
  for (Pick& pick : names_) {
    pick.exact = archive_names.count(pick.stored) > 0;
    if (pick.exact) {
      exact_names_.insert(pick.stored);
    } else {
      blind_names_.insert(NameKey(pick.stored));
    }
  }
  for (Pick& pick : folders_) {
    const std::string slash = pick.stored + '/';
    pick.exact = archive_names.count(pick.stored) > 0;
    for (auto it = archive_names.begin(); !pick.exact && it != archive_names.end(); ++it) {
      pick.exact = Below(*it, slash);
    }
    if (pick.exact) {
      exact_names_.insert(pick.stored);
      exact_folders_.push_back(slash);
    } else {
      blind_names_.insert(NameKey(pick.stored));
      blind_folders_.push_back(NameKey(pick.stored) + L'/');
    }
  }
}

bool NameSelection::Takes(const std::string& entry_name) const {
  if (everything_) return true;
  const std::string stored = ReachedName(entry_name);
  if (exact_names_.count(stored)) return true;
  for (const std::string& folder : exact_folders_) {
    if (Below(stored, folder)) return true;
  }
  if (blind_names_.empty() && blind_folders_.empty()) return false;
  const std::wstring key = NameKey(stored);
  if (blind_names_.count(key)) return true;
  for (const std::wstring& folder : blind_folders_) {
    if (Below(key, folder)) return true;
  }
  return false;
}

}  // namespace qarvtc
