// Hard links across a rewrite. A hard link names the entry whose bytes it
// shares; when a rewrite drops that entry (deleted, or replaced by a new one
// of the same name), the link would lose its bytes or take the new ones. So
// the first kept link to bytes whose entry is gone becomes a regular file
// carrying them, and the later kept links to the same bytes name that one.
// Links whose target is kept stay as they were stored.
//
// Names are remembered by their digests in tables of bounded size
// (compact_table.h). When a table is full, what a link's target name gives
// is asked of the old archive again; a carrier the table no longer holds
// makes the link a regular file with its bytes rather than a link to it.
#ifndef QARV_PLUGIN_ARCHIVE_OPS_KEPT_LINKS_H_
#define QARV_PLUGIN_ARCHIVE_OPS_KEPT_LINKS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "plugin/archive/entries/compact_table.h"
#include "plugin/archive/entries/file_places.h"
#include "plugin/archive/entries/name_digest.h"

namespace qarvtc {

// Told about the old archive's kept file and link entries in their order, it
// says how each kept link goes into the new archive. Entries are known by
// their place among the old archive's entries (ArchiveReader::index), and
// found again where they begin in it (ArchiveReader::Place).
class KeptLinks {
 public:
  // Each of its two tables holds at most max_bytes.
  explicit KeptLinks(size_t max_bytes = kTableBytes);

  // A kept file entry, which begins at `place`.
  void KeptFile(const std::string& name, uint64_t index, const EntryPlace& place);

  enum class Way {
    kAsStored,  // copied as it was: its target still gives it the same bytes
    kRelink,    // a hard link to the kept entry `target`, which now carries its bytes
    kAsFile,    // a regular file with the bytes of the entry it named
  };
  struct Plan {
    Way way = Way::kAsStored;
    uint64_t target = 0;  // kRelink: the old entry whose name to link to,
    EntryPlace place;     // and where it begins
  };

  // Whose bytes a name gives in the new archive so far: the old file entry's
  // index (the latest kept file of that name, or the latest kept link of
  // that name that shared bytes), nothing when no kept entry gives any. Asked
  // only when the table of names is full and does not hold the name.
  using Lookup = std::function<std::optional<uint64_t>(const std::string& name)>;

  // A kept hard link at `index` named `name`, which begins at `place`, whose
  // header names `link_target`; `bytes` is the index of the file entry whose
  // bytes it shared in the old archive (ArchiveReader::LinkTarget), nothing
  // when it named none there.
  Plan KeptLink(const std::string& name, uint64_t index, const EntryPlace& place,
                const std::string& link_target, std::optional<uint64_t> bytes,
                const Lookup& gives);

 private:
  static constexpr size_t kTableBytes = sizeof(void*) == 4 ? size_t{8} << 20 : size_t{16} << 20;
  // A kept entry that gives an old file entry's bytes.
  struct Carrier {
    NameDigest name;
    uint64_t index = 0;
    EntryPlace place;
  };

  // Which old file entry's bytes a name gives, in the new archive so far.
  CompactTable<NameDigest, uint64_t> gives_;
  // By old file entry: a kept entry that gives its bytes.
  CompactTable<uint64_t, Carrier> carriers_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_KEPT_LINKS_H_
