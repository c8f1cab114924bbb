// Carrying an old archive's entries over into a new one, as a rewrite does:
// the kept ones in their order, nothing lost on the way.
// - A kept entry in frames of its own (ArchiveReader::OwnFrames) is copied as
//   those compressed bytes. The entries of a group (ArchiveReader::Group)
//   are held while every one of them is kept as stored; once the group ends
//   where its last entry ends, its frame is copied as it is. The kept entries
//   of a group that is touched (an entry dropped, or kept otherwise than as
//   stored), or that does not end where an entry ends, and any other kept
//   entry are decoded and compressed again, byte for byte as stored, in new
//   groups.
// - A dropped entry is decoded to its end, so that every frame a rewrite
//   leaves out is checked to hold exactly what is dropped.
// - Pax global headers ('g') of a dropped entry go in front of the next kept
//   entry, or before the end when none follows (or in a frame of their own
//   where those held for it grow past 1 MiB); those before the old end stay
//   before the new one.
// - Hard links whose bytes came from a dropped entry keep them (kept_links.h).
#ifndef QARV_PLUGIN_ARCHIVE_OPS_CARRY_OVER_H_
#define QARV_PLUGIN_ARCHIVE_OPS_CARRY_OVER_H_

#include <functional>
#include <string>

#include "plugin/archive/entries/archive_reader.h"
#include "plugin/archive/entries/archive_writer.h"
#include "plugin/io/byte_io.h"
#include "plugin/archive/work/progress.h"

namespace qarvtc {

// Walks `old` (just opened) to its end, writing the entries for which
// keep(entry) is true to `writer`; `frames` is a handle of its own on the old
// archive for copying frames. *end_globals gets the global headers that go
// before the new archive's end blocks. Results are WCX result codes: 0;
// E_BAD_ARCHIVE, E_BAD_DATA when the old archive is damaged anywhere the walk
// reads or decodes; E_NOT_SUPPORTED, E_EREAD, E_EWRITE, E_NO_MEMORY,
// E_EABORTED.
int CarryOver(ArchiveReader& old, ByteInput& frames, ArchiveWriter& writer,
              const std::function<bool(const TarEntry&)>& keep, Progress& progress,
              std::string* end_globals);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_OPS_CARRY_OVER_H_
