// What a walk over an archive keeps so that a hard link reaches the bytes of
// the file it names in one lookup, instead of walking the archive again from
// its start: where each file entry lies (EntryPlace: the frame its header
// blocks begin in and how far into that frame's content, which is what a map
// of the archive's frames and entries gives for an entry), and the decoded
// content of the last shared frame such a lookup went into (HeldFrame), so
// that the links into one group, or into one frame for the whole tar as
// peers write it, decode that frame once. Both are charged to the memory
// budget: the places go with the names in the walk's bounded table of names
// (archive_reader.h), the held frame is at most kHeldFrameMax bytes.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_FILE_PLACES_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_FILE_PLACES_H_

#include <cstddef>
#include <cstdint>

#include "plugin/archive/work/memory_budget.h"
#include "plugin/io/byte_io.h"
#include "plugin/io/byte_source.h"

namespace qarvtc {

// Where an entry begins: its first header block (or the pax global headers
// right before it) lies `offset` decoded bytes into the frame that starts at
// file offset `frame`. An entry whose header begins a frame has offset 0.
struct EntryPlace {
  uint64_t frame = 0;
  uint64_t offset = 0;
};

// The most of a frame's content a HeldFrame holds: a group's most, which is
// also what the reader decodes ahead whole.
constexpr size_t kHeldFrameMax = size_t{16} << 20;

// Results are WCX result codes.
class HeldFrame {
 public:
  // Decodes the one frame that starts at `frame` in `in` whole and holds its
  // content, dropping what it held before: 0 once it decoded to its end and
  // its checksum, when it has one, matched. E_NO_MEMORY, holding nothing,
  // when its content is over `max` bytes or the budget has no room for it;
  // E_BAD_DATA when it is damaged or cut short, E_NOT_SUPPORTED when its
  // window is too large, E_EREAD.
  int Load(ByteInput& in, uint64_t frame, size_t max = kHeldFrameMax);

  // Whether it holds the content of the frame that starts at `frame`.
  bool Holds(uint64_t frame) const { return held_ && frame_ == frame; }
  // Whether that frame has a content checksum, which proved every byte of
  // it; a frame without one proves only that it decodes whole.
  bool checked() const { return checked_; }
  uint64_t frame() const { return frame_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return size_; }

 private:
  BudgetBuffer bytes_;
  size_t size_ = 0;
  uint64_t frame_ = 0;
  bool held_ = false;
  bool checked_ = false;
};

// The held content from a point on, read as a stream, as a decoder at the
// end of the archive's data reads: past its end, ReadSome gives nothing, and
// Read and Skip give E_END_ARCHIVE at their start and E_BAD_DATA in their
// middle.
class HeldBytes : public ByteSource {
 public:
  HeldBytes(const HeldFrame& frame, uint64_t offset);
  int Read(void* buf, size_t n) override;
  int ReadSome(void* buf, size_t n, size_t* got) override;
  int Skip(uint64_t n) override;
  // Bytes of the frame handed out or passed over so far, from its start.
  uint64_t position() const { return position_; }

 private:
  const HeldFrame& frame_;
  uint64_t position_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_FILE_PLACES_H_
