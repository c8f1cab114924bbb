// Groups of small entries, each compressed into one zstd frame that declares
// its content size and ends with its checksum: the caller fills a group with
// whole entries' bytes and closes it; closed groups are compressed side by
// side on worker threads while the next one fills, and written in order.
// Workers start only once a group closes with more to come, so that a pack
// of a few small files compresses on the calling thread alone. (A "group"
// may also be one frame of a large file's header or data: anything that
// goes into one frame of its own, in order with the rest.) Memory is charged to
// the writers' share of the budget: each group on its way holds its content
// and its compressed form, each worker a zstd context.
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_GROUP_FRAMES_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_GROUP_FRAMES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "plugin/io/byte_io.h"
#include "plugin/archive/zstd/compression_settings.h"

namespace qarvtc {

// A group holds at most this many bytes of content. Groups this large, with
// a window of 4 MiB, compress within 1% of one frame for the whole tar, are
// few enough to be cheap to walk, yet many enough in a large tree to keep the
// workers busy, and no more than a reader decodes ahead whole.
constexpr uint64_t kGroupSize = uint64_t{16} << 20;

// Results are WCX result codes: 0, E_EWRITE, E_NO_MEMORY.
class GroupFrames {
 public:
  GroupFrames(ByteSink& out, const CompressionSettings& settings);
  // Waits for the workers; groups not yet written are dropped.
  ~GroupFrames();
  GroupFrames(const GroupFrames&) = delete;
  GroupFrames& operator=(const GroupFrames&) = delete;

  // The bytes in the open group so far.
  uint64_t size() const;
  // Adds bytes to the open group: at most kGroupSize - size() of them.
  int Append(const void* data, size_t n);
  // Adds one entry to the open group: `head`, then exactly n bytes read
  // from `data` straight into the group (at most kGroupSize - size() in
  // all); data that ends early gives E_EREAD, a failed read its own code.
  // The entry goes in whole or not at all: a failed read leaves the group as
  // it was, and its code is kept, so that every later call returns it and
  // no group after it is written.
  int Fill(const std::string& head, uint64_t n, ByteReader& data);
  // Closes the open group, if it holds anything. With `more`, more groups
  // follow: the group goes to a worker and the next one fills meanwhile.
  // Without it, the group is compressed and everything before it written
  // before this returns, so that what follows in the sink comes after it.
  int Close(bool more);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_GROUP_FRAMES_H_
