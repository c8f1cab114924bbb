/*
 * Collects the picked names and folders as picks, matches the archive's names against them, then
 * answers for one entry at a time. See only sets marks on the picks, and Settle turns those marks
 * into the sets and prefix lists that Takes searches. TakesAny reads the marks themselves. Adding
 * must come before See, since a name seen earlier is not matched again.
 */
#include "plugin/archive/ops/name_selection.h"

#include "plugin/archive/tar/names.h"

namespace qarvtc {

namespace {

// The slash at the end of folder_slash keeps the match on a component boundary: "sub/" covers
// "sub/deep" but neither "subway" nor "sub" itself.
bool Below(const std::string& name, const std::string& folder_slash) {
  return name.compare(0, folder_slash.size(), folder_slash) == 0;
}

bool Below(const std::wstring& key, const std::wstring& folder_slash) {
  return key.compare(0, folder_slash.size(), folder_slash) == 0;
}

}  // namespace

void NameSelection::AddName(const std::string& stored) {
  // Names and folders are indexed apart, so one spelling can be both a name pick and a folder
  // pick.
  if (stored.empty() || by_name_.count(stored)) return;
  by_name_[stored] = picks_.size();
  by_key_[NameKey(stored)].push_back(picks_.size());
  picks_.push_back({stored, /*folder=*/false});
  exact_names_.insert(stored);
}

void NameSelection::AddFolder(const std::string& stored) {
  if (stored.empty()) {
    everything_ = true;
    return;
  }
  if (by_folder_.count(stored)) return;
  by_folder_[stored] = picks_.size();
  by_key_[NameKey(stored)].push_back(picks_.size());
  picks_.push_back({stored, /*folder=*/true});
  exact_names_.insert(stored);
  exact_folders_.push_back(stored + '/');
}

void NameSelection::Hit(const std::string& stored, bool folder) {
  const auto& index = folder ? by_folder_ : by_name_;
  auto it = index.find(stored);
  if (it != index.end()) picks_[it->second].exact = true;
}

void NameSelection::BlindHit(const std::wstring& key, bool folders_only) {
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return;
  // Case twins among the picks share a key, so one entry may mark several of them.
  for (size_t i : it->second) {
    if (!folders_only || picks_[i].folder) picks_[i].blind_hit = true;
  }
}

void NameSelection::See(const std::string& entry_name) {
  seen_any_ = true;
  if (picks_.empty()) return;
  const std::string stored = ReachedName(entry_name);
  // The name itself picks names and folders alike; each folder it lies in
  // picks a folder.
  Hit(stored, false);
  Hit(stored, true);
  // For "sub/deep/z.txt" this tries "sub" and then "sub/deep".
  for (size_t slash = stored.find('/'); slash != std::string::npos;
       slash = stored.find('/', slash + 1)) {
    Hit(stored.substr(0, slash), true);
  }
  const std::wstring key = NameKey(stored);
  BlindHit(key, /*folders_only=*/false);
  for (size_t slash = key.find(L'/'); slash != std::wstring::npos;
       slash = key.find(L'/', slash + 1)) {
    BlindHit(key.substr(0, slash), /*folders_only=*/true);
  }
}

void NameSelection::Settle() {
  exact_names_.clear();
  blind_names_.clear();
  exact_folders_.clear();
  blind_folders_.clear();
  for (const Pick& pick : picks_) {
    // Each pick is settled alone: given both "c/a.txt" and "C/A.TXT", an archive holding "c/a.txt"
    // and "c/A.txt" loses both, the second through the key.
    if (pick.exact) {
      exact_names_.insert(pick.stored);
      if (pick.folder) exact_folders_.push_back(pick.stored + '/');
    } else {
      blind_names_.insert(NameKey(pick.stored));
      if (pick.folder) blind_folders_.push_back(NameKey(pick.stored) + L'/');
    }
  }
}

bool NameSelection::TakesAny() const {
  // An archive with no entries has nothing to take, even when the whole of it was asked for.
  if (everything_ && seen_any_) return true;
  for (const Pick& pick : picks_) {
    if (pick.exact || pick.blind_hit) return true;
  }
  return false;
}

bool NameSelection::Takes(const std::string& entry_name) const {
  if (everything_) return true;
  const std::string stored = ReachedName(entry_name);
  if (exact_names_.count(stored)) return true;
  for (const std::string& folder : exact_folders_) {
    if (Below(stored, folder)) return true;
  }
  // Spares working out the key when every pick was matched exactly.
  if (blind_names_.empty() && blind_folders_.empty()) return false;
  const std::wstring key = NameKey(stored);
  if (blind_names_.count(key)) return true;
  for (const std::wstring& folder : blind_folders_) {
    if (Below(key, folder)) return true;
  }
  return false;
}

}  // namespace qarvtc
