/*
 * Picks fields out of one raw tar header block and checks the block against its checksum. Numbers
 * go through ParseNumber, which ParseSize narrows to non-negative values and ChecksumMatches uses
 * for the stored sum. Nothing here checks pointers or keeps state, so callers pass a whole block.
 */
#include "plugin/archive/tar/header_block.h"

#include <cstring>

#include "plugin/archive/tar/tar_header.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Bytes from 0x80 up count as negative, as some tar writers summed them: 0xE9 adds -23 here but
// 233 in HeaderSum.
int SignedHeaderSum(const unsigned char* block) {
  int sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) {
    sum += (i >= kChksumOff && i < kChksumOff + kChksumLen) ? ' ' : static_cast<signed char>(block[i]);
  }
  return sum;
}

}  // namespace

unsigned HeaderSum(const unsigned char* block) {
  unsigned sum = 0;
  for (size_t i = 0; i < kTarBlock; ++i) {
    // The checksum field counts as spaces, since it cannot include its own value.
    sum += (i >= kChksumOff && i < kChksumOff + kChksumLen) ? ' ' : block[i];
  }
  return sum;
}

std::optional<int64_t> ParseNumber(const unsigned char* field, size_t width) {
  if (field[0] & 0x80) {
    const bool negative = (field[0] & 0x40) != 0;
    // For a negative value accumulate its complement, which is non-negative.
    const unsigned char flip = negative ? 0xFF : 0x00;
    // The top two bits are the binary marker and the sign, leaving six bits of value. A field of
    // all 0xFF bytes accumulates 0 and returns ~0, which is -1.
    uint64_t acc = (field[0] ^ flip) & 0x3F;
    for (size_t i = 1; i < width; ++i) {
      // Another shift by eight bits would pass INT64_MAX; leading padding bytes keep acc at 0 and
      // get through.
      if (acc > (static_cast<uint64_t>(INT64_MAX) >> 8)) return std::nullopt;
      acc = (acc << 8) | (field[i] ^ flip);
    }
    return negative ? ~static_cast<int64_t>(acc) : static_cast<int64_t>(acc);
  }
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
  // Digits must end at a NUL, a space or the field's end. A blank field reads as 0.
  if (i < width && field[i] != '\0' && field[i] != ' ') return std::nullopt;
  // A field holds at most 12 octal digits, so value fits.
  return static_cast<int64_t>(value);
}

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

std::string_view FieldString(const unsigned char* block, size_t offset, size_t width) {
  const char* s = reinterpret_cast<const char*>(block + offset);
  size_t n = 0;
  while (n < width && s[n] != '\0') ++n;
  // The view points into the block and lasts only as long as it does; a field filled to its width
  // needs no NUL.
  return std::string_view(s, n);
}

void AppendBlock(std::string* raw, const unsigned char* block) {
  raw->append(reinterpret_cast<const char*>(block), kTarBlock);
}

int HeaderReadError(int rc) {
  // Data that ends or proves bad inside a header means a broken archive; other codes pass
  // unchanged.
  return (rc == E_END_ARCHIVE || rc == E_BAD_DATA) ? E_BAD_ARCHIVE : rc;
}

}  // namespace qarvtc
