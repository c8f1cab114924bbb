// Pax extended headers: the records of an 'x' header ("<length> <key>=<value>\n")
// read into the values they give the next entry, GNU sparse records among
// them, and records written for what a ustar header cannot hold.
#ifndef QARV_PLUGIN_ARCHIVE_TAR_PAX_RECORDS_H_
#define QARV_PLUGIN_ARCHIVE_TAR_PAX_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/archive/tar/tar_header.h"

namespace qarvtc {

// Values from pax 'x' records that override or add to the next header's
// fields.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::string> linkpath;
  std::optional<uint64_t> size;
  std::optional<int64_t> mtime;
  uint32_t mtime_nsec = 0;
  std::optional<uint32_t> uid, gid;
  std::optional<std::string> uname, gname;

  // GNU sparse records. Version 0.0 lists "offset" and "numbytes" pairs, 0.1
  // gives one "map", 1.0 names its version and keeps the map in the data.
  bool sparse = false;  // any of them was seen
  std::optional<std::string> sparse_name;
  std::optional<uint64_t> sparse_real_size;
  std::optional<uint64_t> sparse_major, sparse_minor, sparse_numblocks;
  std::vector<SparseSegment> sparse_map;
  bool sparse_pairs = false;        // 0.0 records were seen
  bool sparse_offset_open = false;  // a 0.0 offset still waits for its numbytes
  bool sparse_map_record = false;   // a 0.1 map was seen
};

// Parses "<length> <key>=<value>\n" records into *pax. An empty value
// removes an earlier override of that key.
bool ParsePaxRecords(std::string_view data, PaxOverrides* pax);

// "<length> <key>=<value>\n", where the length counts the whole record,
// its own digits included.
void AppendPaxRecord(std::string* out, std::string_view key, std::string_view value);
// Seconds with the fraction's trailing zeros dropped: "12", "12.5",
// "-1.25" (which is -2 s + 750 ms).
std::string PaxTime(int64_t seconds, uint32_t nsec);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_TAR_PAX_RECORDS_H_
