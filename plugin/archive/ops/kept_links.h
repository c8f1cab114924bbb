// Hard links across a rewrite. A hard link names the entry whose bytes it
// shares; when a rewrite drops that entry (deleted, or replaced by a new one
// of the same name), the link would lose its bytes or take the new ones. So
// the first kept link to bytes whose entry is gone becomes a regular file
// carrying them, and the later kept links to the same bytes name that one.
// Links whose target is kept stay as they were stored.
#ifndef QARV_PLUGIN_ARCHIVE_OPS_KEPT_LINKS_H_
#define QARV_PLUGIN_ARCHIVE_OPS_KEPT_LINKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace qarvtc {

// Told about the old archive's kept file and link entries in their order, it
// says how each kept link goes into the new archive. Entries are known by
// their place among the old archive's entries (ArchiveReader::index).
class KeptLinks {
 public:
  // A kept file entry.
  void KeptFile(const std::string& name, uint64_t index);

  enum class Way {
    kAsStored,  // copied as it was: its target still gives it the same bytes
    kRelink,    // a hard link to `target`, which now carries its bytes
    kAsFile,    // a regular file with the bytes of the entry it named
  };
  struct Plan {
    Way way = Way::kAsStored;
    std::string target;  // kRelink: the name to link to
  };

  // A kept hard link named `name` whose header names `link_target`; `bytes`
  // is the index of the file entry whose bytes it shared in the old archive
  // (ArchiveReader::LinkTarget), nothing when it named none there.
  Plan KeptLink(const std::string& name, const std::string& link_target,
                std::optional<uint64_t> bytes);

 private:
  // Which old file entry's bytes a name gives, in the new archive so far.
  std::unordered_map<std::string, uint64_t> gives_;
  // A kept name that gives an old file entry's bytes.
  std::unordered_map<uint64_t, std::string> carrier_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_KEPT_LINKS_H_
