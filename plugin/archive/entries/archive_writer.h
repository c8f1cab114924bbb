// Writing entries into an archive stream. Consecutive small entries share a
// zstd frame, a group of at most kGroupSize bytes of whole entries
// (group_frames.h), so that what one shares with the next is found; a rewrite
// can copy a group it does not change as it is. An entry of 1 MiB or more
// closes the group before it and has its header in one frame and its data in
// frames of at most kMaxFrameSize bytes, so that a reader can pass over it
// without decoding it: one data frame goes to the groups' workers after the
// header's, more are compressed side by side by the file's own workers. The stream ends with a frame
// holding the tar end blocks alone.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_WRITER_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_WRITER_H_

#include <string>
#include <vector>

#include "plugin/platform/file.h"
#include "plugin/archive/entries/group_frames.h"
#include "plugin/archive/work/progress.h"
#include "plugin/archive/tar/tar_header.h"
#include "plugin/archive/zstd/zstd_writer.h"

namespace qarvtc {

class FileEntryData;

// Where an entry's data comes from, piece by piece (ByteReader).
class EntryData : public ByteReader {
 public:
  // The data as a file that can also be read at any offset, when it is one.
  virtual FileEntryData* AsFile() { return nullptr; }
};

// An entry's data read from an open file, `size` bytes. Once they are read,
// a file that has grown meanwhile gives E_EREAD (another program writes it).
// A large entry's data is read by the encoder's workers instead, each at the
// offsets of its frames.
class FileEntryData : public EntryData {
 public:
  FileEntryData(File& file, uint64_t size) : file_(file), size_(size), remaining_(size) {}
  int ReadSome(void* buf, size_t n, size_t* got) override;
  FileEntryData* AsFile() override { return this; }

  File& file() { return file_; }

 private:
  File& file_;
  const uint64_t size_;
  uint64_t remaining_;
};

// Entries whose data is smaller than this go into groups; larger ones get a
// frame of their own for the header and frames of their own for the data.
constexpr uint64_t kOwnFrameSize = 1 << 20;

// Results are WCX result codes.
class ArchiveWriter {
 public:
  ArchiveWriter(ByteSink& out, const CompressionSettings& settings);
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // A directory entry: its header blocks, in the group.
  int AddDirectory(const TarEntry& entry);
  // A symbolic link entry, the same way.
  int AddSymlink(const TarEntry& entry);

  // An entry without data (a hard link, say): these header blocks, whole, in
  // the group (in a frame of their own when they are larger than a group).
  int AddHeader(const std::string& header);

  // A file entry with exactly entry.size bytes of data from `data`, counted
  // on `progress` under `progress_name`, its header blocks after `lead`
  // (header blocks that belong in front of it, such as pax global headers
  // carried over). E_EREAD when the data ends before entry.size bytes or runs
  // past them (the source changed while it was read); the source's own code
  // when it fails; E_EABORTED when the host asks to stop; E_EWRITE,
  // E_NO_MEMORY from the output.
  int AddFile(const TarEntry& entry, EntryData& data, Progress& progress,
              const std::wstring& progress_name, const std::string& lead = {});

  // An entry of any type copied from another archive as it was stored
  // there: entry.raw as its header blocks, then exactly
  // PaddedSize(entry.stored_size) bytes from `stored`, its data and padding
  // as they were. E_BAD_DATA when `stored` gives fewer or more; the source's
  // own code when it fails; the rest as AddFile.
  int AddCopy(const TarEntry& entry, EntryData& stored, Progress& progress,
              const std::wstring& progress_name);

  // Frames copied byte for byte from another archive: the bytes of `source`
  // from `begin` to `end`, which hold whole entries in frames of their own
  // (an entry's frames, or a group). The open group is written first.
  // E_EREAD, E_BAD_ARCHIVE when the source ends first; E_EWRITE; E_EABORTED.
  int AddFrames(ByteInput& source, uint64_t begin, uint64_t end, Progress& progress,
                const std::wstring& progress_name);

  // Writes the open group, then ends the archive with the two zero blocks in
  // a last frame of their own, after `lead` (pax global headers that stood
  // before the end of an old archive).
  int Finish(const std::string& lead = {});

 private:
  // Before an entry of n bytes in all: *grouped when it fits a group, and
  // then the open group is closed when the entry would take it past its
  // bound; otherwise the open group is written.
  int MakeRoom(uint64_t n, bool* grouped);
  // Header blocks, then `size` bytes from `data` (short or long data gives
  // `mismatch`), then zeros up to the block's end unless the data brings
  // its own padding.
  int Add(const std::string& header, uint64_t size, bool padded, EntryData& data, int mismatch,
          Progress& progress, const std::wstring& progress_name);
  // The buffer grown to at least n bytes (at most a piece is asked for), so
  // that an archive of small entries takes no more than they need.
  char* Buffer(size_t n);

  ByteSink& out_;
  const CompressionSettings settings_;
  ZstdWriter zstd_;  // frames of their own, on this thread
  GroupFrames groups_;
  std::vector<char> buffer_;  // pieces of large headers' data, and short runs of copied frames
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_ARCHIVE_WRITER_H_
