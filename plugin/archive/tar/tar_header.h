// The tar container: the header blocks of one entry (a ustar header, with a
// pax extended header before it where ustar cannot hold the entry), and
// reading entries back from ustar, pax, GNU and bsdtar archives: files,
// directories, links, sparse files and the end of the archive.
// Written by tar_header_write.cc, read by tar_header_read.cc; both take the
// header block's fields from header_block.h and pax records from
// pax_records.h, and the reading side GNU's long names and sparse maps from
// gnu_extensions.h.
#ifndef QARV_PLUGIN_ARCHIVE_TAR_TAR_HEADER_H_
#define QARV_PLUGIN_ARCHIVE_TAR_TAR_HEADER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/io/byte_source.h"

namespace qarvtc {

constexpr size_t kTarBlock = 512;

enum class EntryType { kFile, kDirectory, kHardLink, kSymlink, kOther };

// A stretch of a sparse file's bytes that the archive stores; the bytes
// between stretches (and after the last, up to size) are zeros.
struct SparseSegment {
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct TarEntry {
  std::string name;  // UTF-8, components separated by '/', no trailing '/'
  EntryType type = EntryType::kFile;
  // The file's size: a sparse file's real size, holes included; 0 for
  // directories, links and other types.
  uint64_t size = 0;
  // Bytes that follow the header blocks in the archive, before the padding to
  // a whole block: a file's data, a sparse file's stored segments, a GNU dump
  // directory's name list; usually 0 for links.
  uint64_t stored_size = 0;
  int64_t mtime = 0;       // seconds since 1970-01-01 UTC
  uint32_t mtime_nsec = 0; // sub-second part, in nanoseconds
  uint32_t mode = 0644;    // permission bits
  // Owner and group as ids and as names (empty where none is known), kept as
  // tar keeps them; extraction never applies them.
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::string uname;
  std::string gname;
  // Hard links and symlinks: the name linked to, tidied like names.
  std::string link_target;
  // Sparse files only: the stored stretches in file order (stretches of no
  // bytes, which some writers list, are left out; an all-hole file has none).
  std::vector<SparseSegment> sparse;
  bool is_sparse = false;
  // Every block ReadHeader consumed for this entry, exactly as read: pax 'x'
  // and 'g' headers, GNU 'L'/'K' blocks, the header with any GNU sparse
  // extension blocks, and a pax 1.0 sparse map. The entry is copied byte for
  // byte as raw, then stored_size bytes of data, then the padding.
  std::string raw;
  // The pax global headers ('g') among raw, blocks and data, in their order.
  // They are not the entry's own: they stay in the archive when it goes.
  std::string globals;
};

// The bytes of the data plus the zero padding that completes its last block.
inline uint64_t PaddedSize(uint64_t size) { return (size + kTarBlock - 1) / kTarBlock * kTarBlock; }

// The header blocks of a file, directory, hard link or symbolic link entry:
// a pax 'x' header with its records when the name (or a link's target) is longer than
// ustar holds or not ASCII, the size is 8 GiB or more, the time has a
// sub-second part, an owner or group id is past what its field holds, or an
// owner or group name is longer than its field holds or not ASCII; then the
// ustar header. A multiple of 512 bytes.
std::string EncodeHeader(const TarEntry& entry);

// The end of an archive: two zero blocks.
std::string EncodeEnd();

// Reads the next entry's header blocks and leaves the source at its stored
// data. Returns
//  0 with *entry filled;
//  E_END_ARCHIVE at a zero block (the tar end), with entry->globals set to
//    the pax global headers read before it (the rest of *entry untouched);
//  kEndMissing when the input ends cleanly where a header was due (the end
//    blocks are missing);
//  E_BAD_ARCHIVE for damaged headers: bad checksum, bad numbers, absurd or
//    inconsistent pax records or sparse maps, input ending inside a header;
//  E_EREAD on a read error; E_NOT_SUPPORTED and E_NO_MEMORY from the source.
// With first set the block is the stream's first, and judged: a block whose
// checksum is right is a header, with or without the "ustar" magic (old v7
// headers and GNU volume labels have none); without the magic and a right
// checksum, or when the input is shorter than one block, the result is
// E_UNKNOWN_FORMAT; with the magic but a wrong checksum E_BAD_ARCHIVE; an
// all-zero first block is E_END_ARCHIVE (an empty archive).
// Types: '0', '\0', '7' files (a trailing '/' makes a directory, as old
// archives wrote them); '5' and GNU 'D' directories; '1' hard links and '2'
// symlinks, their target from the link name field, a GNU 'K' block or a pax
// "linkpath" record (a hard link's size field stands for data only after a
// pax or Solaris extended header: old writers put the linked file's size
// there with no data after it); GNU 'S' and pax (0.0, 0.1, 1.0) sparse files; anything
// else (GNU volume labels 'V', multi-volume continuations 'M', devices,
// fifos...), and entries without a name or a target, is kOther. Pax 'x' and
// Solaris 'X' records apply to the next entry; a "size" or "mtime" value is
// read as far as it is a number; "uid", "gid", "uname" and "gname" replace
// the header's owner fields, and an owner id that is no number is passed
// over, as a damaged owner field is (it is never applied). Global pax records
// are not applied. A sparse
// file of a later pax sparse version than 1.0 is E_NOT_SUPPORTED.
// How a stream's first block of kTarBlock bytes reads, as ReadHeader judges
// it with first set: 0, E_END_ARCHIVE, E_UNKNOWN_FORMAT or E_BAD_ARCHIVE.
int JudgeFirstBlock(const unsigned char* block);

constexpr int kEndMissing = -1;  // not a WCX code: the caller decides what it means
int ReadHeader(ByteSource& source, TarEntry* entry, bool first = false);

// After ReadHeader returned E_END_ARCHIVE (the first end block): reads the
// second end block, then the rest of the stream to its clean end without
// reading it as tar (tar readers stop at the end, so an archive with another
// appended, or padding of any kind, lists as the first), only so that the
// source decodes and checks it. Returns 0 when the second block is zeros,
// holds bytes that are no tar header (a stray byte, as some writers leave),
// or is cut short by the end of the stream (a lone end block), all of which
// tar readers accept; E_BAD_ARCHIVE when it is a tar header with a right
// checksum (entries after a lone zero block); the source's E_EREAD,
// E_NOT_SUPPORTED, E_NO_MEMORY and E_BAD_DATA (a damaged compressed frame,
// there or after it) as they are.
int ReadEnd(ByteSource& source);

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_TAR_TAR_HEADER_H_
