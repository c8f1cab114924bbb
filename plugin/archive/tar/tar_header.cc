#include "plugin/archive/tar/tar_header.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "wcx_results.h"

namespace qarvtc {
namespace {

// Offsets and widths of the ustar header fields used here.
constexpr size_t kNameOff = 0, kNameLen = 100;
constexpr size_t kModeOff = 100, kModeLen = 8;
constexpr size_t kUidOff = 108, kGidOff = 116, kIdLen = 8;
constexpr size_t kSizeOff = 124, kSizeLen = 12;
constexpr size_t kMtimeOff = 136, kMtimeLen = 12;
constexpr size_t kChksumOff = 148, kChksumLen = 8;
constexpr size_t kTypeOff = 156;
constexpr size_t kLinkOff = 157, kLinkLen = 100;
constexpr size_t kMagicOff = 257;
constexpr size_t kDevMajorOff = 329, kDevMinorOff = 337, kDevLen = 8;
constexpr size_t kPrefixOff = 345, kPrefixLen = 155;

// The largest value 11 octal digits hold: sizes and times beyond it go into
// pax records.
constexpr uint64_t kMaxOctal11 = 077777777777;
// Extended header data (pax records, GNU long names) is read into memory,
// charged to the memory budget while it is parsed; this bounds one header's.
// Pax records of large extended attributes run to several MiB.
constexpr uint64_t kMaxExtendedData = 16 << 20;
constexpr size_t kMaxNameBytes = 32 * 1024;
// What follows the end of an archive is decoded in pieces this large.
constexpr size_t kPassPiece = 64 * 1024;

// ---- writing ----

void PutOctal(char* block, size_t offset, size_t width, uint64_t value) {
  // width - 1 zero-padded digits and a NUL.
  char* field = block + offset;
  for (size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  field[width - 1] = '\0';
}

void PutString(char* block, size_t offset, size_t width, std::string_view s) {
  if (s.empty()) return;  // an empty view may have no data to copy from
  std::memcpy(block + offset, s.data(), s.size() < width ? s.size() : width);
}

// The longest prefix of s of at most max bytes that does not end inside a
// UTF-8 sequence.
std::string_view Utf8Prefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

unsigned HeaderSum(const unsigned char* block) {
  unsigned sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) {
    sum += (i >= kChksumOff && i < kChksumOff + kChksumLen) ? ' ' : block[i];
  }
  return sum;
}

int SignedHeaderSum(const unsigned char* block) {
  int sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) {
    sum += (i >= kChksumOff && i < kChksumOff + kChksumLen) ? ' ' : static_cast<signed char>(block[i]);
  }
  return sum;
}

// One ustar header block; every field not given is zero.
std::string UstarBlock(std::string_view name, char typeflag, uint32_t mode, uint64_t size,
                       uint64_t mtime, std::string_view link = {}) {
  std::string block(kTarBlock, '\0');
  char* b = block.data();
  PutString(b, kNameOff, kNameLen, name);
  PutString(b, kLinkOff, kLinkLen, link);
  PutOctal(b, kModeOff, kModeLen, mode & 07777);
  PutOctal(b, kUidOff, kIdLen, 0);
  PutOctal(b, kGidOff, kIdLen, 0);
  PutOctal(b, kSizeOff, kSizeLen, size);
  PutOctal(b, kMtimeOff, kMtimeLen, mtime);
  b[kTypeOff] = typeflag;
  std::memcpy(b + kMagicOff, "ustar\0" "00", 8);
  PutOctal(b, kDevMajorOff, kDevLen, 0);
  PutOctal(b, kDevMinorOff, kDevLen, 0);
  // Six digits, a NUL and a space.
  PutOctal(b, kChksumOff, 7, HeaderSum(reinterpret_cast<const unsigned char*>(b)));
  b[kChksumOff + 7] = ' ';
  return block;
}

size_t DecimalDigits(uint64_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// "<length> <key>=<value>\n", where the length counts the whole record,
// its own digits included.
void AppendPaxRecord(std::string* out, std::string_view key, std::string_view value) {
  const size_t rest = key.size() + value.size() + 3;  // ' ', '=', '\n'
  size_t length = rest + DecimalDigits(rest);
  while (rest + DecimalDigits(length) != length) length = rest + DecimalDigits(length);
  *out += std::to_string(length);
  *out += ' ';
  *out += key;
  *out += '=';
  *out += value;
  *out += '\n';
}

// Seconds with the fraction's trailing zeros dropped: "12", "12.5",
// "-1.25" (which is -2 s + 750 ms).
std::string PaxTime(int64_t seconds, uint32_t nsec) {
  std::string text;
  uint64_t whole;
  uint32_t fraction = nsec;
  if (seconds >= 0) {
    whole = static_cast<uint64_t>(seconds);
  } else if (nsec == 0) {
    text = "-";
    whole = 0 - static_cast<uint64_t>(seconds);
  } else {
    text = "-";
    whole = static_cast<uint64_t>(-(seconds + 1));
    fraction = 1000000000 - nsec;
  }
  text += std::to_string(whole);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 9 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.';
    text += digits;
  }
  return text;
}

// ---- reading ----

// GNU 'S' headers: four map entries, a flag saying extension blocks follow,
// the file's real size. Each extension block holds 21 entries and its own
// flag. An entry is a 12-byte offset and a 12-byte length.
constexpr size_t kOldSparseOff = 386, kOldSparseEntries = 4;
constexpr size_t kIsExtendedOff = 482, kRealSizeOff = 483;
constexpr size_t kExtensionEntries = 21, kExtensionFlagOff = 504;
constexpr size_t kSparseEntryLen = 24, kSparseFieldLen = 12;

// Stretches one sparse file may list: bounds the memory a hostile map takes.
constexpr size_t kMaxSparseSegments = 1 << 20;
// Several extended headers may come before one entry (a global one, a long
// name, a long link, pax records); all of them are kept in the entry's raw
// bytes, so together they are bounded too.
constexpr uint64_t kMaxExtendedHeaders = kMaxExtendedData + (1 << 20);
// Digits of one number in a pax 1.0 sparse map.
constexpr size_t kMaxMapDigits = 20;

// A numeric header field: octal digits after optional leading spaces, ended
// by a NUL, a space or the field's end; or GNU base-256 (first byte 0x80 for
// positive, 0xFF for negative, big-endian two's complement). A blank field
// is 0.
std::optional<int64_t> ParseNumber(const unsigned char* field, size_t width) {
  if (field[0] & 0x80) {
    const bool negative = (field[0] & 0x40) != 0;
    // For a negative value accumulate its complement, which is non-negative.
    const unsigned char flip = negative ? 0xFF : 0x00;
    uint64_t acc = (field[0] ^ flip) & 0x3F;
    for (size_t i = 1; i < width; ++i) {
      if (acc > (static_cast<uint64_t>(INT64_MAX) >> 8)) return std::nullopt;
      acc = (acc << 8) | (field[i] ^ flip);
    }
    return negative ? ~static_cast<int64_t>(acc) : static_cast<int64_t>(acc);
  }
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  if (i < width && field[i] != '\0' && field[i] != ' ') return std::nullopt;
  // A field holds at most 12 octal digits, so value fits.
  return static_cast<int64_t>(value);
}

// A size or offset field: a number that is not negative.
std::optional<uint64_t> ParseSize(const unsigned char* field, size_t width) {
  const std::optional<int64_t> value = ParseNumber(field, width);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<uint64_t>(*value);
}

bool HasUstarMagic(const unsigned char* block) {
  return std::memcmp(block + kMagicOff, "ustar", 5) == 0 &&
         (block[kMagicOff + 5] == '\0' || block[kMagicOff + 5] == ' ');
}

bool ChecksumMatches(const unsigned char* block) {
  const std::optional<int64_t> stored = ParseNumber(block + kChksumOff, kChksumLen);
  if (!stored) return false;
  return *stored == static_cast<int64_t>(HeaderSum(block)) || *stored == SignedHeaderSum(block);
}

bool IsZeroBlock(const unsigned char* block) {
  for (size_t i = 0; i < kTarBlock; ++i) {
    if (block[i] != 0) return false;
  }
  return true;
}

// A NUL-terminated string in a field of the given width (no NUL when full).
std::string_view FieldString(const unsigned char* block, size_t offset, size_t width) {
  const char* s = reinterpret_cast<const char*>(block + offset);
  size_t n = 0;
  while (n < width && s[n] != '\0') ++n;
  return std::string_view(s, n);
}

void AppendBlock(std::string* raw, const unsigned char* block) {
  raw->append(reinterpret_cast<const char*>(block), kTarBlock);
}

// Maps what the source says while a header is read: the input ending or
// failing to decode inside a header means the headers are damaged.
int HeaderReadError(int rc) {
  return (rc == E_END_ARCHIVE || rc == E_BAD_DATA) ? E_BAD_ARCHIVE : rc;
}

// Values from pax 'x' records that override or add to the next header's
// fields.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<std::string> linkpath;
  std::optional<uint64_t> size;
  std::optional<int64_t> mtime;
  uint32_t mtime_nsec = 0;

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

std::optional<uint64_t> ParseDecimal(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A size or offset in a pax record: decimal, at most 2^63 - 1 (what a file
// offset holds), so that sums of two never overflow.
std::optional<uint64_t> ParseDecimalSize(std::string_view s) {
  const std::optional<uint64_t> value = ParseDecimal(s);
  if (!value || *value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value;
}

// The part of a pax "size" or "mtime" value that forms a number: decimal
// digits, for a time after an optional '-' and with an optional fraction.
// Writers have been seen to leave characters after the number, which the
// peers' readers pass over; the number itself must be there.
std::string_view LeadingNumber(std::string_view value, bool time) {
  size_t n = time && !value.empty() && value[0] == '-' ? 1 : 0;
  auto digits = [&] {
    const size_t from = n;
    while (n < value.size() && value[n] >= '0' && value[n] <= '9') ++n;
    return n > from;
  };
  if (!digits()) return {};
  if (time && n + 1 < value.size() && value[n] == '.') {
    const size_t dot = n++;
    if (!digits()) n = dot;
  }
  return value.substr(0, n);
}

// "[-]seconds[.fraction]"; fraction digits past nanoseconds are dropped.
bool ParsePaxTime(std::string_view s, int64_t* seconds, uint32_t* nsec) {
  const bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  const size_t dot = s.find('.');
  const std::optional<uint64_t> whole = ParseDecimal(s.substr(0, dot));
  if (!whole || *whole > static_cast<uint64_t>(INT64_MAX)) return false;
  uint32_t fraction = 0;
  if (dot != std::string_view::npos) {
    std::string_view digits = s.substr(dot + 1);
    if (digits.empty()) return false;
    uint32_t scale = 100000000;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      fraction += (c - '0') * scale;
      scale /= 10;
    }
  }
  if (!negative) {
    *seconds = static_cast<int64_t>(*whole);
    *nsec = fraction;
  } else if (fraction == 0) {
    *seconds = -static_cast<int64_t>(*whole);
    *nsec = 0;
  } else {
    *seconds = -static_cast<int64_t>(*whole) - 1;
    *nsec = 1000000000 - fraction;
  }
  return true;
}

// A name from a pax record; an empty value removes an earlier override.
bool SetPaxName(std::string_view value, std::optional<std::string>* name) {
  if (value.empty()) {
    name->reset();
    return true;
  }
  if (value.find('\0') != std::string_view::npos || value.size() > kMaxNameBytes) return false;
  *name = std::string(value);
  return true;
}

// "offset,size,offset,size,..." of a 0.1 sparse map.
bool ParseSparseList(std::string_view list, std::vector<SparseSegment>* map) {
  for (;;) {
    const size_t comma = list.find(',');
    if (comma == std::string_view::npos) return false;
    const std::optional<uint64_t> offset = ParseDecimalSize(list.substr(0, comma));
    list.remove_prefix(comma + 1);
    const size_t next = list.find(',');
    const std::optional<uint64_t> size = ParseDecimalSize(list.substr(0, next));
    if (!offset || !size || map->size() == kMaxSparseSegments) return false;
    map->push_back({*offset, *size});
    if (next == std::string_view::npos) return true;
    list.remove_prefix(next + 1);
  }
}

// One "GNU.sparse.<key>" record.
bool ParseSparseRecord(std::string_view key, std::string_view value, PaxOverrides* pax) {
  if (key == "name") {
    if (value.empty() || !SetPaxName(value, &pax->sparse_name)) return false;
  } else if (key == "map") {
    // An empty map is a file of holes only.
    if (pax->sparse_pairs) return false;
    pax->sparse_map.clear();
    pax->sparse_map_record = true;
    if (!value.empty() && !ParseSparseList(value, &pax->sparse_map)) return false;
  } else if (key == "offset") {
    const std::optional<uint64_t> offset = ParseDecimalSize(value);
    if (!offset || pax->sparse_map_record || pax->sparse_offset_open ||
        pax->sparse_map.size() == kMaxSparseSegments) {
      return false;
    }
    pax->sparse_map.push_back({*offset, 0});
    pax->sparse_pairs = pax->sparse_offset_open = true;
  } else if (key == "numbytes") {
    const std::optional<uint64_t> size = ParseDecimalSize(value);
    if (!size || !pax->sparse_offset_open) return false;
    pax->sparse_map.back().size = *size;
    pax->sparse_offset_open = false;
  } else {
    std::optional<uint64_t>* number = key == "size" || key == "realsize" ? &pax->sparse_real_size
                                      : key == "major"                   ? &pax->sparse_major
                                      : key == "minor"                   ? &pax->sparse_minor
                                      : key == "numblocks"               ? &pax->sparse_numblocks
                                                                         : nullptr;
    // Other keys carry nothing this reader needs.
    if (!number) return true;
    *number = ParseDecimalSize(value);
    if (!*number) return false;
  }
  pax->sparse = true;
  return true;
}

// Parses "<length> <key>=<value>\n" records. An empty value removes an
// earlier override of that key.
bool ParsePaxRecords(std::string_view data, PaxOverrides* pax) {
  constexpr std::string_view kSparsePrefix = "GNU.sparse.";
  while (!data.empty()) {
    size_t digits = 0;
    while (digits < data.size() && digits < 8 && data[digits] >= '0' && data[digits] <= '9') ++digits;
    if (digits == 0 || digits >= data.size() || data[digits] != ' ') return false;
    const uint64_t length = *ParseDecimal(data.substr(0, digits));
    if (length <= digits + 1 || length > data.size() || data[length - 1] != '\n') return false;
    const std::string_view body = data.substr(digits + 1, length - digits - 2);
    data.remove_prefix(length);
    const size_t eq = body.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    const std::string_view key = body.substr(0, eq);
    const std::string_view value = body.substr(eq + 1);
    if (key == "path") {
      if (!SetPaxName(value, &pax->path)) return false;
    } else if (key == "linkpath") {
      if (!SetPaxName(value, &pax->linkpath)) return false;
    } else if (key == "size") {
      if (value.empty()) {
        pax->size.reset();
        continue;
      }
      pax->size = ParseDecimalSize(LeadingNumber(value, false));
      if (!pax->size) return false;
    } else if (key == "mtime") {
      if (value.empty()) {
        pax->mtime.reset();
        pax->mtime_nsec = 0;
        continue;
      }
      int64_t seconds;
      uint32_t nsec;
      if (!ParsePaxTime(LeadingNumber(value, true), &seconds, &nsec)) return false;
      pax->mtime = seconds;
      pax->mtime_nsec = nsec;
    } else if (key.starts_with(kSparsePrefix)) {
      if (!ParseSparseRecord(key.substr(kSparsePrefix.size()), value, pax)) return false;
    }
  }
  return true;
}

// Reads the data of an extended header (pax records or a GNU long name),
// which must not exceed kMaxExtendedData, with its padding onto the end of
// *raw, where *data then shows it (without the padding). The extended headers
// of one entry together stay within kMaxExtendedHeaders.
int ReadExtendedData(ByteSource& source, const unsigned char* block, std::string* raw,
                     std::string_view* data) {
  const std::optional<uint64_t> size = ParseSize(block + kSizeOff, kSizeLen);
  if (!size || *size > kMaxExtendedData) return E_BAD_ARCHIVE;
  const size_t padded = static_cast<size_t>(PaddedSize(*size));
  if (raw->size() + padded > kMaxExtendedHeaders) return E_BAD_ARCHIVE;
  const size_t start = raw->size();
  raw->resize(start + padded);
  if (padded > 0) {
    const int rc = source.Read(raw->data() + start, padded);
    if (rc != 0) return HeaderReadError(rc);
  }
  *data = std::string_view(*raw).substr(start, static_cast<size_t>(*size));
  return 0;
}

// Drops leading "./" components (an archive made of "." holds "./name") and
// trailing '/'.
void TidyName(std::string* name) {
  size_t start = 0;
  while (name->compare(start, 2, "./") == 0) {
    start += 2;
    while (start < name->size() && (*name)[start] == '/') ++start;
  }
  name->erase(0, start);
  while (!name->empty() && name->back() == '/') name->pop_back();
}

// Checks a sparse map against the file's real size and the bytes the archive
// stores for it: stretches in order, not overlapping, inside the file, adding
// up to the stored bytes. Stretches of no bytes are then dropped.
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

// The map of a GNU 'S' header and of the extension blocks that follow it
// while their flags say so; the extension blocks go to *raw.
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

// Turns a regular file into the sparse file that GNU sparse pax records
// describe. entry->stored_size is the size from the header on entry.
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

// Reads the stream's first block and judges whether it starts a tar archive.
int ReadFirstBlock(ByteSource& source, unsigned char* block) {
  size_t have = 0;
  while (have < kTarBlock) {
    size_t got = 0;
    const int rc = source.ReadSome(block + have, kTarBlock - have, &got);
    if (rc == E_END_ARCHIVE) return E_UNKNOWN_FORMAT;  // shorter than one block
    if (rc != 0) return HeaderReadError(rc);
    have += got;
  }
  return JudgeFirstBlock(block);
}

// Reads one header block. pending says that extended headers were read that
// still need their entry.
int ReadHeaderBlock(ByteSource& source, unsigned char* block, bool first, bool pending) {
  if (first) return ReadFirstBlock(source, block);
  const int rc = source.Read(block, kTarBlock);
  if (rc == E_END_ARCHIVE && !pending) return kEndMissing;
  if (rc != 0) return HeaderReadError(rc);
  if (IsZeroBlock(block)) return pending ? E_BAD_ARCHIVE : E_END_ARCHIVE;
  return ChecksumMatches(block) ? 0 : E_BAD_ARCHIVE;
}

// The entry's name: from a pax record (the real name of a sparse file first),
// a GNU long name, or the header's fields.
std::string EntryName(const unsigned char* block, const PaxOverrides& pax,
                      const std::optional<std::string>& long_name) {
  if (pax.sparse_name) return *pax.sparse_name;
  if (pax.path) return *pax.path;
  if (long_name) return *long_name;
  std::string name(FieldString(block, kNameOff, kNameLen));
  // The prefix field exists only in POSIX ustar headers; GNU headers
  // ("ustar  ") use that area for other things, as 'S' headers do whatever
  // their magic.
  if (std::memcmp(block + kMagicOff, "ustar\0", 6) == 0 && block[kTypeOff] != 'S') {
    const std::string_view prefix = FieldString(block, kPrefixOff, kPrefixLen);
    if (!prefix.empty()) name = std::string(prefix) + '/' + name;
  }
  return name;
}

// Fills *entry from its header block and what the extended headers before it
// said, reading what belongs to the header after it (GNU sparse extension
// blocks, a pax 1.0 sparse map).
int ReadEntry(ByteSource& source, const unsigned char* block, const PaxOverrides& pax,
              const std::optional<std::string>& long_name,
              const std::optional<std::string>& long_link, TarEntry* entry) {
  std::string name = EntryName(block, pax, long_name);
  uint64_t size;
  if (pax.size) {
    size = *pax.size;
  } else {
    const std::optional<uint64_t> field = ParseSize(block + kSizeOff, kSizeLen);
    if (!field) return E_BAD_ARCHIVE;
    size = *field;
  }
  if (pax.mtime) {
    entry->mtime = *pax.mtime;
    entry->mtime_nsec = pax.mtime_nsec;
  } else {
    const std::optional<int64_t> field = ParseNumber(block + kMtimeOff, kMtimeLen);
    if (!field) return E_BAD_ARCHIVE;
    entry->mtime = *field;
  }
  const std::optional<int64_t> mode = ParseNumber(block + kModeOff, kModeLen);
  if (!mode) return E_BAD_ARCHIVE;
  entry->mode = static_cast<uint32_t>(*mode) & 07777;

  const char type = static_cast<char>(block[kTypeOff]);
  switch (type) {
    case '0':
    case '\0':
    case '7':
      // Old archives mark directories by a trailing '/' on a file entry.
      if (!name.empty() && name.back() == '/') {
        entry->type = EntryType::kDirectory;
      } else {
        entry->type = EntryType::kFile;
        entry->size = entry->stored_size = size;
      }
      break;
    case '5':
      entry->type = EntryType::kDirectory;
      break;
    case 'D':
      // A GNU dump directory: its data lists the names it held.
      entry->type = EntryType::kDirectory;
      entry->stored_size = size;
      break;
    case '1':
    case '2': {
      entry->type = type == '1' ? EntryType::kHardLink : EntryType::kSymlink;
      entry->stored_size = size;
      entry->link_target = pax.linkpath ? *pax.linkpath
                           : long_link  ? *long_link
                                        : std::string(FieldString(block, kLinkOff, kLinkLen));
      TidyName(&entry->link_target);
      break;
    }
    case 'S': {
      if (pax.sparse) return E_BAD_ARCHIVE;
      entry->type = EntryType::kFile;
      entry->stored_size = size;
      uint64_t real_size = 0;
      if (int rc = ReadOldSparseMap(source, block, &entry->raw, &entry->sparse, &real_size)) {
        return rc;
      }
      if (!SettleSparseMap(&entry->sparse, real_size, size)) return E_BAD_ARCHIVE;
      entry->size = real_size;
      entry->is_sparse = true;
      break;
    }
    default:
      entry->type = EntryType::kOther;
      entry->stored_size = size;
      break;
  }
  if (pax.sparse && !entry->is_sparse) {
    // Sparse records belong to regular files only.
    if (entry->type != EntryType::kFile) return E_BAD_ARCHIVE;
    if (int rc = ApplyPaxSparse(source, pax, entry)) return rc;
  }

  TidyName(&name);
  if (name.size() > kMaxNameBytes) return E_BAD_ARCHIVE;
  entry->name = std::move(name);
  const bool link = entry->type == EntryType::kHardLink || entry->type == EntryType::kSymlink;
  // "." (the archive's root), nameless entries and links to nothing have
  // nothing to list; their stored data stays for the caller to pass over.
  if (entry->name.empty() || entry->name == "." || (link && entry->link_target.empty())) {
    entry->type = EntryType::kOther;
    entry->size = 0;
    entry->link_target.clear();
    entry->sparse.clear();
    entry->is_sparse = false;
  }
  return 0;
}

}  // namespace

std::string EncodeHeader(const TarEntry& entry) {
  const bool directory = entry.type == EntryType::kDirectory;
  const bool symlink = entry.type == EntryType::kSymlink;
  const bool link = entry.type == EntryType::kHardLink || symlink;
  std::string name = entry.name;
  if (directory) name += '/';

  auto fits = [](const std::string& s) {
    bool ascii = true;
    for (char c : s) ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
    return ascii && s.size() <= kNameLen;
  };
  const bool pax_path = !fits(name);
  const bool pax_link = link && !fits(entry.link_target);
  const uint64_t size = directory || link ? 0 : entry.size;
  const bool pax_size = size > kMaxOctal11;
  const bool pax_mtime = entry.mtime_nsec != 0 || entry.mtime < 0 ||
                         static_cast<uint64_t>(entry.mtime) > kMaxOctal11;
  // The ustar fields keep what they can hold; pax records carry the rest.
  const uint64_t header_mtime = entry.mtime < 0 ? 0
                                : static_cast<uint64_t>(entry.mtime) > kMaxOctal11
                                    ? kMaxOctal11
                                    : static_cast<uint64_t>(entry.mtime);
  // A name that goes into a pax record is cut short in the ustar field (at a
  // character boundary), for readers that know no pax.
  std::string header_name(Utf8Prefix(entry.name, directory ? kNameLen - 1 : kNameLen));
  if (directory) header_name += '/';
  const std::string ustar =
      UstarBlock(header_name, directory ? '5' : symlink ? '2' : link ? '1' : '0', entry.mode,
                 pax_size ? 0 : size,
                 header_mtime, link ? Utf8Prefix(entry.link_target, kLinkLen) : "");
  if (!pax_path && !pax_link && !pax_size && !pax_mtime) return ustar;

  std::string records;
  if (pax_path) AppendPaxRecord(&records, "path", name);
  if (pax_link) AppendPaxRecord(&records, "linkpath", entry.link_target);
  if (pax_size) AppendPaxRecord(&records, "size", std::to_string(size));
  if (pax_mtime) AppendPaxRecord(&records, "mtime", PaxTime(entry.mtime, entry.mtime_nsec));

  std::string_view base = entry.name;
  if (const size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  const std::string prefix = "PaxHeaders/";
  const std::string pax_name = prefix + std::string(Utf8Prefix(base, kNameLen - prefix.size()));

  std::string out = UstarBlock(pax_name, 'x', 0644, records.size(), header_mtime);
  out += records;
  out.resize(kTarBlock + PaddedSize(records.size()), '\0');
  out += ustar;
  return out;
}

std::string EncodeEnd() { return std::string(2 * kTarBlock, '\0'); }

int JudgeFirstBlock(const unsigned char* block) {
  if (IsZeroBlock(block)) return E_END_ARCHIVE;
  // Old (v7) headers and GNU volume labels have no magic: their checksum
  // tells them from other content. With the magic and a wrong checksum the
  // archive is damaged.
  if (ChecksumMatches(block)) return 0;
  return HasUstarMagic(block) ? E_BAD_ARCHIVE : E_UNKNOWN_FORMAT;
}

int ReadHeader(ByteSource& source, TarEntry* entry, bool first) {
  TarEntry e;
  unsigned char block[kTarBlock];
  PaxOverrides pax;
  std::optional<std::string> long_name;
  std::optional<std::string> long_link;
  // Whether an extended header was read that still needs its entry.
  bool pending = false;
  for (;; first = false) {
    if (int rc = ReadHeaderBlock(source, block, first, pending)) {
      if (rc == E_END_ARCHIVE) entry->globals = std::move(e.globals);
      return rc;
    }
    const size_t start = e.raw.size();
    AppendBlock(&e.raw, block);
    const char type = static_cast<char>(block[kTypeOff]);
    // Solaris tar's 'X' headers carry the same records as pax 'x'.
    if (type != 'x' && type != 'X' && type != 'g' && type != 'L' && type != 'K') break;
    std::string_view data;
    if (int rc = ReadExtendedData(source, block, &e.raw, &data)) return rc;
    if (type == 'g') {
      e.globals.append(e.raw, start, std::string::npos);
    } else if (type == 'x' || type == 'X') {
      if (!ParsePaxRecords(data, &pax)) return E_BAD_ARCHIVE;
    } else if (type == 'L' || type == 'K') {
      data = data.substr(0, data.find('\0'));
      if (data.size() > kMaxNameBytes) return E_BAD_ARCHIVE;
      (type == 'L' ? long_name : long_link) = std::string(data);
    }
    // Global records stand alone: the end may follow them.
    pending = pending || type != 'g';
  }
  if (int rc = ReadEntry(source, block, pax, long_name, long_link, &e)) return rc;
  *entry = std::move(e);
  return 0;
}

int ReadEnd(ByteSource& source) {
  unsigned char block[kTarBlock];
  for (size_t have = 0; have < kTarBlock;) {
    size_t got = 0;
    const int rc = source.ReadSome(block + have, kTarBlock - have, &got);
    if (rc == E_END_ARCHIVE) return 0;
    if (rc != 0) return rc;
    have += got;
  }
  // Entries after a lone zero block: a header was lost to zeros, or the
  // archive goes on where its readers stop.
  if (!IsZeroBlock(block) && ChecksumMatches(block)) return E_BAD_ARCHIVE;
  // What follows is decoded, so that damage in it is found, but not read.
  std::unique_ptr<char[]> rest(new (std::nothrow) char[kPassPiece]);
  if (!rest) return E_NO_MEMORY;
  for (;;) {
    size_t got = 0;
    const int rc = source.ReadSome(rest.get(), kPassPiece, &got);
    if (rc != 0) return rc == E_END_ARCHIVE ? 0 : rc;
  }
}

}  // namespace qarvtc
