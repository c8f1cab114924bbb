// Reading an archive entry by entry: the zstd-compressed tar stream of a
// .qarv file (or any .tar.zst a peer wrote), every entry with its header, its
// data as the file's bytes (holes of sparse files as zeros) and its stored
// bytes as archived, for copying. What is read is checked as it is decoded;
// a frame an entry ends inside of is reported, so that whoever trusts the
// entry can have that frame checked to its end (see extract.h).
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_READER_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugin/archive/entries/file_places.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/platform/file.h"

namespace qarvtc {

// A frame whose check is still due, and the point in its content where the
// next tar header after the entry is due (see tar_frame_check.h).
struct OpenFramePlace {
  uint64_t frame = 0;        // the file offset where the frame starts
  uint64_t next_header = 0;  // decoded bytes into the frame
};

// A frame that may hold a group of whole entries (group_frames.h): where it
// starts and ends in the file, and its declared content size.
struct GroupFrame {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t content = 0;
};

// Results are WCX result codes.
class ArchiveReader {
 public:
  // The most the walk's table of names for hard links holds (each name's
  // digest with where its file lies: 48 bytes and a flag), so some 390,000
  // names (200,000 in a 32-bit process). Past it, a link to a name it does
  // not hold is looked for by walking the archive again.
  static constexpr size_t kLinkTableBytes =
      sizeof(void*) == 4 ? size_t{16} << 20 : size_t{32} << 20;

  // Up to `threads` frames of large entries are decoded ahead on workers, as
  // the `threads=` setting says (0: one per core); the memory budget may
  // allow fewer. `link_table_bytes` bounds the table of names for hard links
  // (tests make it small, to reach what lies past it).
  explicit ArchiveReader(int threads = 0, size_t link_table_bytes = kLinkTableBytes);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // 0, E_EOPEN (cannot open the file), E_UNKNOWN_FORMAT (not a zstd tar
  // stream: not zstd, or its first decoded block is no tar header),
  // E_BAD_ARCHIVE (damaged at its start), E_NOT_SUPPORTED (a frame needs a
  // larger window than the reader allocates), E_EREAD. An archive that holds
  // only its end blocks opens as an empty one.
  int Open(const std::wstring& path);
  // Opens the file that `other` opened once more, whatever its path names by
  // now: a second walk over the same archive. Open's results.
  int OpenSame(const ArchiveReader& other);
  const std::wstring& path() const;
  // The open archive, for reading it elsewhere through a handle of its own
  // (File::OpenSame).
  const File& file() const;
  int threads() const;

  // Starts again at the first entry of the file it opened, as Open does. What the walk so far
  // proved of large entries' frames (OwnFrames) is kept and not walked again:
  // a second pass over an archive that does not change meanwhile costs no
  // more walking. Open's results.
  int Rewind();

  // Moves to the next entry of any type, passing over the rest of the
  // current one. A hard link comes with the size of the file it names, when
  // that came before it. 0 with *entry filled; E_END_ARCHIVE after the last,
  // once the archive's end was read and found sound (end blocks, nothing but
  // zeros after them, every frame whole); E_BAD_ARCHIVE when the headers or
  // the end are damaged, the end is missing, or a frame the walk decodes on
  // its way fails its check; E_NOT_SUPPORTED; E_EREAD. Entries of
  // every type come back: callers pass over what they do not handle.
  int Next(TarEntry* entry);

  // Moves on with Next to the entry at this place among the walk's entries,
  // which must lie ahead: 0 with *entry filled; E_BAD_ARCHIVE when the
  // archive ends before it; Next's failures.
  int MoveTo(uint64_t index, TarEntry* entry);

  // The entry Next gave last, its place among the walk's entries (0 for the
  // first), and where it begins in the archive.
  const TarEntry& entry() const;
  uint64_t index() const;
  EntryPlace Place() const;

  // The current entry's data as the file's bytes: 0 with *got > 0 for a
  // piece, then 0 with *got == 0 once all of it was read, with its padding,
  // and every frame the decoder finished on the way passed its check.
  // E_BAD_DATA when it is damaged or shorter than its header says;
  // E_NOT_SUPPORTED, E_EREAD, E_NO_MEMORY. After a failure in an entry that
  // sits in frames of its own (OwnFrames), Next goes on after them; after
  // one inside its Group frame, Next goes on after that frame (the group's
  // later entries are passed over with it); after one anywhere else, Next
  // gives E_BAD_ARCHIVE for damage, or the failure itself.
  // Directories, links and other types read as empty: a hard link's bytes are
  // those of the file it names (LinkTarget).
  int ReadData(void* buf, size_t n, size_t* got);

  // The current entry's stored data and padding exactly as archived (its
  // header blocks are entry().raw), for copying the entry into another
  // archive: PaddedSize(entry().stored_size) bytes. Same results as
  // ReadData. Not to be mixed with ReadData for one entry.
  int ReadStored(void* buf, size_t n, size_t* got);
  // Reads what is left of the current entry without handing it out, as
  // ReadData and ReadStored do before they give the end: every frame it
  // touches decoded and checked. OpenFrame and GroupEnded answer after it.
  // Same results as ReadStored.
  int ReadToEnd();

  // For a hard link: the index of the file entry whose bytes it shares (links
  // to links followed), when that entry came before it. Nothing otherwise.
  std::optional<uint64_t> LinkTarget() const;

  // Opens `again` (with its own threads) on the same file, standing at the
  // entry at `index` that this walk passed, which begins at `place` (what
  // Place gave for it), as Next leaves a reader: for reading that entry (its
  // data, its checks) and nothing after it. The entry is reached where it
  // begins, not by a walk from the start: through the held content of the
  // frame it lies in, when it lies inside a frame that can be held whole
  // (file_places.h; `again` then reads from what this reader holds, with no
  // file of its own, so it is done with before this reader moves on or opens
  // another), or through a decoder of its own from its frame's start. 0;
  // E_BAD_ARCHIVE when no sound entry lies there; E_EOPEN, E_EREAD,
  // E_NOT_SUPPORTED, E_NO_MEMORY.
  int OpenAt(uint64_t index, const EntryPlace& place, ArchiveReader* again);
  // For a hard link with a LinkTarget: OpenAt that file entry. A link the
  // walk resolved only by walking again (past its table of names) was found
  // with its place too. OpenAt's results; E_BAD_ARCHIVE also when the link
  // names no file before it, or what lies there is not that file.
  int OpenLinkTarget(ArchiveReader* again);

  // Once Next gave E_END_ARCHIVE: the pax global headers ('g') that came
  // right before the end blocks, as stored; empty when there were none.
  const std::string& EndGlobals() const;

  // Once ReadData or ReadStored gave the end: the frame the entry ended
  // inside of, whose check comes only when that frame is decoded to its end.
  // Nothing when the entry ended at a frame's end (and so was checked whole:
  // every header in it was read by the walk).
  std::optional<OpenFramePlace> OpenFrame() const;

  // Where the entry's compressed bytes lie, [first, second), when it sits in
  // frames of its own (header, data and padding, nothing else), cut as the
  // archive writer cuts them (archive_writer.h) with the sizes its tar header
  // gives: they can be copied as they are, and their size is what the entry
  // takes up packed. Their frame and block headers were walked; their
  // contents are checked only when decoded.
  std::optional<std::pair<uint64_t, uint64_t>> OwnFrames() const;

  // The frame the current entry sits in, when it can be a group: the entry
  // before sat in it, or this entry's header begins it; it declares its
  // content size (at most kGroupSize) and has its checksum, and its blocks
  // were walked to its end. Nothing for an entry in frames of its own.
  // Whether the frame holds exactly whole entries only the walk tells
  // (GroupEnded).
  std::optional<GroupFrame> Group() const;
  // Once the current entry was read to its end (ReadToEnd, or ReadData or
  // ReadStored gave the end): true when it ended exactly where its Group
  // frame ends, after that frame was decoded to its end and passed its
  // checksum. The entries walked since the one whose header began that
  // frame are then exactly what the frame holds, and the frame can be
  // copied as it is. This is the one proof of a group that a copy of its
  // frame rests on.
  bool GroupEnded() const;
  // For an entry in a Group frame that other frames follow: its share of the
  // frame's compressed size, in proportion to its bytes (headers, data and
  // padding) among the frame's content. What it takes up packed, as near as
  // a shared frame tells. Nothing for a frame that runs to the end of the
  // file, which holds the end blocks too (one frame for the whole tar, as
  // other tools write it).
  std::optional<uint64_t> GroupShare() const;

  // The current file entry's data frames, while none of its data was read:
  // where each frame starts, then where the last one ends, when the entry
  // sits in frames of its own (OwnFrames) with its data and padding in frames
  // of exactly kMaxFrameSize bytes apart from its header frame (the last one
  // holding the rest). Null otherwise (sparse files too). They can be decoded
  // side by side elsewhere (frames_to_file.h), with DataFramesRead after.
  const std::vector<uint64_t>* DataFrames() const;
  // Takes the verdict of decoding DataFrames() elsewhere. 0: the reader goes
  // on after them, as if ReadData had read the data to its end, once the
  // header frame passed its check. A failure of the data (E_BAD_DATA, or
  // E_EREAD, E_NOT_SUPPORTED, E_NO_MEMORY) is kept and returned as ReadData
  // would; any other failure (E_EWRITE, E_EABORTED) is returned and leaves
  // the reader as it was.
  int DataFramesRead(int verdict);

  // Right after Next: the frame the entry will end inside of, when that is
  // already clear from the frame's declared size (or the frame declares
  // none): a check of that frame can start before the entry is read.
  std::optional<OpenFramePlace> SharedFrame() const;

 private:
  struct Impl;
  const size_t link_table_bytes_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_READER_H_
