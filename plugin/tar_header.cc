#include "plugin/tar_header.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "wcxhead.h"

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
constexpr size_t kMagicOff = 257, kVersionOff = 263;
constexpr size_t kDevMajorOff = 329, kDevMinorOff = 337, kDevLen = 8;
constexpr size_t kPrefixOff = 345, kPrefixLen = 155;

// The largest value 11 octal digits hold: sizes and times beyond it go into
// pax records.
constexpr uint64_t kMaxOctal11 = 077777777777;
// Extended header data (pax records, GNU long names) is read into memory; this
// bounds it.
constexpr uint64_t kMaxExtendedData = 1 << 20;
constexpr size_t kMaxNameBytes = 32 * 1024;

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
                       uint64_t mtime) {
  std::string block(kTarBlock, '\0');
  char* b = block.data();
  PutString(b, kNameOff, kNameLen, name);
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

// Maps what the source says while a header is read: the input ending or
// failing to decode inside a header means the headers are damaged.
int HeaderReadError(int rc) {
  return (rc == E_END_ARCHIVE || rc == E_BAD_DATA) ? E_BAD_ARCHIVE : rc;
}

// Values from pax 'x' records that override the next header's fields.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<uint64_t> size;
  std::optional<int64_t> mtime;
  uint32_t mtime_nsec = 0;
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

// Parses "<length> <key>=<value>\n" records. An empty value removes an
// earlier override of that key.
bool ParsePaxRecords(std::string_view data, PaxOverrides* pax) {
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
      if (value.empty()) {
        pax->path.reset();
        continue;
      }
      if (value.find('\0') != std::string_view::npos || value.size() > kMaxNameBytes) return false;
      pax->path = std::string(value);
    } else if (key == "size") {
      if (value.empty()) {
        pax->size.reset();
        continue;
      }
      const std::optional<uint64_t> size = ParseDecimal(value);
      if (!size || *size > static_cast<uint64_t>(INT64_MAX)) return false;
      pax->size = size;
    } else if (key == "mtime") {
      if (value.empty()) {
        pax->mtime.reset();
        pax->mtime_nsec = 0;
        continue;
      }
      int64_t seconds;
      uint32_t nsec;
      if (!ParsePaxTime(value, &seconds, &nsec)) return false;
      pax->mtime = seconds;
      pax->mtime_nsec = nsec;
    }
  }
  return true;
}

// Reads the data of an extended header (pax records or a GNU long name),
// which must not exceed kMaxExtendedData, with its padding.
int ReadExtendedData(ByteSource& source, const unsigned char* block, std::string* data) {
  const std::optional<int64_t> size = ParseNumber(block + kSizeOff, kSizeLen);
  if (!size || *size < 0 || static_cast<uint64_t>(*size) > kMaxExtendedData) return E_BAD_ARCHIVE;
  data->assign(PaddedSize(static_cast<uint64_t>(*size)), '\0');
  if (!data->empty()) {
    const int rc = source.Read(data->data(), data->size());
    if (rc != 0) return HeaderReadError(rc);
  }
  data->resize(static_cast<size_t>(*size));
  return 0;
}

int SkipExtendedData(ByteSource& source, const unsigned char* block) {
  const std::optional<int64_t> size = ParseNumber(block + kSizeOff, kSizeLen);
  if (!size || *size < 0 || static_cast<uint64_t>(*size) > kMaxExtendedData) return E_BAD_ARCHIVE;
  const uint64_t padded = PaddedSize(static_cast<uint64_t>(*size));
  if (padded == 0) return 0;
  const int rc = source.Skip(padded);
  return rc != 0 ? HeaderReadError(rc) : 0;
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

}  // namespace

bool LooksLikeTarHeader(const char* block512) {
  const auto* block = reinterpret_cast<const unsigned char*>(block512);
  const bool magic = std::memcmp(block + kMagicOff, "ustar", 5) == 0 &&
                     (block[kMagicOff + 5] == '\0' || block[kMagicOff + 5] == ' ');
  return magic && ChecksumMatches(block);
}

std::string EncodeHeader(const TarEntry& entry) {
  const bool directory = entry.type == EntryType::kDirectory;
  std::string name = entry.name;
  if (directory) name += '/';

  bool ascii = true;
  for (char c : name) ascii = ascii && (static_cast<unsigned char>(c) < 0x80);
  const bool pax_path = name.size() > kNameLen || !ascii;
  const uint64_t size = directory ? 0 : entry.size;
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
  const std::string ustar = UstarBlock(header_name, directory ? '5' : '0', entry.mode,
                                       pax_size ? 0 : size, header_mtime);
  if (!pax_path && !pax_size && !pax_mtime) return ustar;

  std::string records;
  if (pax_path) AppendPaxRecord(&records, "path", name);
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

int ReadHeader(ByteSource& source, TarEntry* entry) {
  unsigned char block[kTarBlock];
  PaxOverrides pax;
  std::optional<std::string> long_name;
  // Whether an extended header was read that still needs its entry.
  bool pending = false;
  for (;;) {
    const int rc = source.Read(block, kTarBlock);
    if (rc == E_END_ARCHIVE && !pending) return E_END_ARCHIVE;
    if (rc != 0) return HeaderReadError(rc);
    if (IsZeroBlock(block)) return pending ? E_BAD_ARCHIVE : E_END_ARCHIVE;
    if (!ChecksumMatches(block)) return E_BAD_ARCHIVE;

    const char type = static_cast<char>(block[kTypeOff]);
    if (type == 'x') {
      std::string data;
      if (int e = ReadExtendedData(source, block, &data)) return e;
      if (!ParsePaxRecords(data, &pax)) return E_BAD_ARCHIVE;
      pending = true;
      continue;
    }
    if (type == 'g' || type == 'K') {
      if (int e = SkipExtendedData(source, block)) return e;
      pending = pending || type == 'K';
      continue;
    }
    if (type == 'L') {
      std::string data;
      if (int e = ReadExtendedData(source, block, &data)) return e;
      data.resize(std::strlen(data.c_str()));
      if (data.size() > kMaxNameBytes) return E_BAD_ARCHIVE;
      long_name = std::move(data);
      pending = true;
      continue;
    }

    std::string name;
    if (pax.path) {
      name = *pax.path;
    } else if (long_name) {
      name = *long_name;
    } else {
      // The prefix field exists only in POSIX ustar headers; GNU headers
      // ("ustar  ") use that area for other things.
      name = FieldString(block, kNameOff, kNameLen);
      if (std::memcmp(block + kMagicOff, "ustar\0", 6) == 0) {
        const std::string_view prefix = FieldString(block, kPrefixOff, kPrefixLen);
        if (!prefix.empty()) name = std::string(prefix) + '/' + name;
      }
    }

    uint64_t size;
    if (pax.size) {
      size = *pax.size;
    } else {
      const std::optional<int64_t> field = ParseNumber(block + kSizeOff, kSizeLen);
      if (!field || *field < 0) return E_BAD_ARCHIVE;
      size = static_cast<uint64_t>(*field);
    }
    int64_t mtime;
    uint32_t mtime_nsec = 0;
    if (pax.mtime) {
      mtime = *pax.mtime;
      mtime_nsec = pax.mtime_nsec;
    } else {
      const std::optional<int64_t> field = ParseNumber(block + kMtimeOff, kMtimeLen);
      if (!field) return E_BAD_ARCHIVE;
      mtime = *field;
    }
    const std::optional<int64_t> mode = ParseNumber(block + kModeOff, kModeLen);
    if (!mode) return E_BAD_ARCHIVE;

    EntryType kind = EntryType::kOther;
    if (type == '5') {
      kind = EntryType::kDirectory;
    } else if (type == '0' || type == '\0' || type == '7') {
      // Old archives mark directories by a trailing '/' on a file entry.
      kind = (!name.empty() && name.back() == '/') ? EntryType::kDirectory : EntryType::kFile;
    }
    if (kind == EntryType::kDirectory) size = 0;
    TidyName(&name);
    if (name.size() > kMaxNameBytes) return E_BAD_ARCHIVE;
    // "." (the archive's root) and nameless entries have nothing to list.
    if (name.empty() || name == ".") kind = EntryType::kOther;

    entry->name = std::move(name);
    entry->type = kind;
    entry->size = size;
    entry->mtime = mtime;
    entry->mtime_nsec = mtime_nsec;
    entry->mode = static_cast<uint32_t>(*mode) & 07777;
    return 0;
  }
}

}  // namespace qarvtc
