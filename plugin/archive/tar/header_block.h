// One 512-byte tar header block as the reading and the writing side both see
// it: where its fields lie, the numbers and strings in them, its checksum;
// and the bounds on what one entry's headers may hold.
#ifndef QARV_PLUGIN_ARCHIVE_TAR_HEADER_BLOCK_H_
#define QARV_PLUGIN_ARCHIVE_TAR_HEADER_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarvtc {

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
constexpr size_t kUnameOff = 265, kGnameOff = 297, kOwnerNameLen = 32;
constexpr size_t kDevMajorOff = 329, kDevMinorOff = 337, kDevLen = 8;
constexpr size_t kPrefixOff = 345, kPrefixLen = 155;

// The longest name (or link target) one entry may carry.
constexpr size_t kMaxNameBytes = 32 * 1024;
// Stretches one sparse file may list: bounds the memory a hostile map takes.
constexpr size_t kMaxSparseSegments = 1 << 20;

// The ustar checksum: the sum of the block's bytes, the checksum field taken
// as spaces.
unsigned HeaderSum(const unsigned char* block);

// A numeric header field: octal digits after optional leading spaces, ended
// by a NUL, a space or the field's end; or GNU base-256 (first byte 0x80 for
// positive, 0xFF for negative, big-endian two's complement). A blank field
// is 0.
std::optional<int64_t> ParseNumber(const unsigned char* field, size_t width);
// A size or offset field: a number that is not negative.
std::optional<uint64_t> ParseSize(const unsigned char* field, size_t width);

bool HasUstarMagic(const unsigned char* block);
// Whether the checksum field holds the block's sum, as unsigned bytes or as
// signed ones (which some old writers summed).
bool ChecksumMatches(const unsigned char* block);
bool IsZeroBlock(const unsigned char* block);
// A NUL-terminated string in a field of the given width (no NUL when full).
std::string_view FieldString(const unsigned char* block, size_t offset, size_t width);
// Appends the block's kTarBlock bytes to *raw.
void AppendBlock(std::string* raw, const unsigned char* block);

// Maps what the source says while a header is read: the input ending or
// failing to decode inside a header means the headers are damaged.
int HeaderReadError(int rc);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_TAR_HEADER_BLOCK_H_
