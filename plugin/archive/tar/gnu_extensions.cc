#include "plugin/archive/tar/gnu_extensions.h"

#include <utility>

#include "plugin/archive/tar/header_block.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// GNU 'S' headers: four map entries, a flag saying extension blocks follow,
// the file's real size. Each extension block holds 21 entries and its own
// flag. An entry is a 12-byte offset and a 12-byte length.
constexpr size_t kOldSparseOff = 386, kOldSparseEntries = 4;
constexpr size_t kIsExtendedOff = 482, kRealSizeOff = 483;
constexpr size_t kExtensionEntries = 21, kExtensionFlagOff = 504;
constexpr size_t kSparseEntryLen = 24, kSparseFieldLen = 12;

// Digits of one number in a pax 1.0 sparse map.
constexpr size_t kMaxMapDigits = 20;

// Adds up to count entries of a GNU 'S' map area to *map. An empty offset
// field ends the list for good (*ended).
bool AddOldSparseEntries(const unsigned char* area, size_t count, std::vector<SparseSegment>* map,
                         bool* ended) {
  for (size_t i = 0; i < count && !*ended; ++i) {
    const unsigned char* item = area + i * kSparseEntryLen;
    if (item[0] == '\0') {
      *ended = true;
      break;
    }
    const std::optional<uint64_t> offset = ParseSize(item, kSparseFieldLen);
    const std::optional<uint64_t> size = ParseSize(item + kSparseFieldLen, kSparseFieldLen);
    if (!offset || !size || map->size() == kMaxSparseSegments) return false;
    map->push_back({*offset, *size});
  }
  return true;
}

// The map at the start of a pax 1.0 sparse file's data (of data_size bytes):
// decimal numbers, each ended by '\n' (the count, then offset and size
// pairs), in whole blocks, which go to *raw. *map_bytes says how many bytes of
// the data the map took.
int ReadSparseMapBlocks(ByteSource& source, uint64_t data_size, std::string* raw,
                        std::vector<SparseSegment>* map, uint64_t* map_bytes) {
  uint64_t wanted = 1;  // numbers to read: the count, then two per stretch
  uint64_t numbers = 0;
  uint64_t value = 0;
  size_t digits = 0;
  unsigned char block[kTarBlock];
  for (*map_bytes = 0; numbers < wanted; *map_bytes += kTarBlock) {
    if (data_size - *map_bytes < kTarBlock) return E_BAD_ARCHIVE;
    if (int rc = source.Read(block, kTarBlock)) return HeaderReadError(rc);
    AppendBlock(raw, block);
    for (size_t i = 0; i < kTarBlock && numbers < wanted; ++i) {
      const unsigned char c = block[i];
      if (c >= '0' && c <= '9') {
        const unsigned digit = c - '0';
        if (++digits > kMaxMapDigits || value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
          return E_BAD_ARCHIVE;
        }
        value = value * 10 + digit;
        continue;
      }
      if (c != '\n' || digits == 0) return E_BAD_ARCHIVE;
      if (numbers == 0) {
        if (value > kMaxSparseSegments) return E_BAD_ARCHIVE;
        wanted = 1 + 2 * value;
      } else if (numbers % 2 == 1) {
        map->push_back({value, 0});
      } else {
        map->back().size = value;
      }
      ++numbers;
      value = 0;
      digits = 0;
    }
  }
  return 0;
}

}  // namespace

bool SetLongName(std::string_view data, std::optional<std::string>* name) {
  data = data.substr(0, data.find('\0'));
  if (data.size() > kMaxNameBytes) return false;
  *name = std::string(data);
  return true;
}

bool SettleSparseMap(std::vector<SparseSegment>* map, uint64_t real_size, uint64_t stored_size) {
  uint64_t end = 0;
  uint64_t total = 0;  // at most real_size, as the stretches do not overlap
  for (const SparseSegment& s : *map) {
    if (s.offset < end || s.size > real_size || s.offset > real_size - s.size) return false;
    end = s.offset + s.size;
    total += s.size;
  }
  if (total != stored_size) return false;
  std::erase_if(*map, [](const SparseSegment& s) { return s.size == 0; });
  return true;
}

int ReadOldSparseMap(ByteSource& source, const unsigned char* header, std::string* raw,
                     std::vector<SparseSegment>* map, uint64_t* real_size) {
  const std::optional<uint64_t> real = ParseSize(header + kRealSizeOff, kSizeLen);
  if (!real) return E_BAD_ARCHIVE;
  *real_size = *real;
  bool ended = false;
  if (!AddOldSparseEntries(header + kOldSparseOff, kOldSparseEntries, map, &ended)) {
    return E_BAD_ARCHIVE;
  }
  unsigned char block[kTarBlock];
  size_t blocks = 0;
  for (bool extended = header[kIsExtendedOff] != 0; extended;
       extended = block[kExtensionFlagOff] != 0) {
    if (++blocks > kMaxSparseSegments / kExtensionEntries + 1) return E_BAD_ARCHIVE;
    if (int rc = source.Read(block, kTarBlock)) return HeaderReadError(rc);
    AppendBlock(raw, block);
    if (!AddOldSparseEntries(block, kExtensionEntries, map, &ended)) return E_BAD_ARCHIVE;
  }
  return 0;
}

int ApplyPaxSparse(ByteSource& source, const PaxOverrides& pax, TarEntry* entry) {
  if (!pax.sparse_real_size || pax.sparse_offset_open) return E_BAD_ARCHIVE;
  const uint64_t major = pax.sparse_major.value_or(0);
  const uint64_t minor = pax.sparse_minor.value_or(0);
  // A later version may lay the file out otherwise: sound, but not readable here.
  if (major > 1 || (major == 1 && minor != 0)) return E_NOT_SUPPORTED;
  std::vector<SparseSegment> map;
  if (major == 1) {
    if (pax.sparse_pairs || pax.sparse_map_record) return E_BAD_ARCHIVE;
    uint64_t map_bytes = 0;
    if (int rc = ReadSparseMapBlocks(source, entry->stored_size, &entry->raw, &map, &map_bytes)) {
      return rc;
    }
    entry->stored_size -= map_bytes;
  } else {
    map = pax.sparse_map;
  }
  if (pax.sparse_numblocks && *pax.sparse_numblocks != map.size()) return E_BAD_ARCHIVE;
  if (!SettleSparseMap(&map, *pax.sparse_real_size, entry->stored_size)) return E_BAD_ARCHIVE;
  entry->size = *pax.sparse_real_size;
  entry->sparse = std::move(map);
  entry->is_sparse = true;
  return 0;
}

}  // namespace qarvtc
