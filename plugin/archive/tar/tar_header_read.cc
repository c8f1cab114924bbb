#include "plugin/archive/tar/tar_header.h"

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/archive/tar/gnu_extensions.h"
#include "plugin/archive/tar/header_block.h"
#include "plugin/archive/tar/pax_records.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// Extended header data (pax records, GNU long names) is read into memory,
// charged to the memory budget while it is parsed; this bounds one header's.
// Pax records of large extended attributes run to several MiB.
constexpr uint64_t kMaxExtendedData = 16 << 20;
// Several extended headers may come before one entry (a global one, a long
// name, a long link, pax records); all of them are kept in the entry's raw
// bytes, so together they are bounded too.
constexpr uint64_t kMaxExtendedHeaders = kMaxExtendedData + (1 << 20);
// What follows the end of an archive is decoded in pieces this large.
constexpr size_t kPassPiece = 64 * 1024;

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

// Reads the stream's first block and judges whether it starts a tar archive.
int ReadFirstBlock(ByteSource& source, unsigned char* block) {
  size_t have = 0;
  while (have < kTarBlock) {
    size_t got = 0;
    const int rc = source.ReadSome(block + have, kTarBlock - have, &got);
    if (rc != 0) return HeaderReadError(rc);
    if (got == 0) return E_UNKNOWN_FORMAT;  // shorter than one block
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

// An owner or group id field: kept, never applied, so one that is damaged or
// out of range reads as 0 rather than making the entry unreadable.
uint32_t OwnerId(const unsigned char* block, size_t offset) {
  const std::optional<int64_t> id = ParseNumber(block + offset, kIdLen);
  return id && *id >= 0 && *id <= INT64_C(0xFFFFFFFF) ? static_cast<uint32_t>(*id) : 0;
}

// Fills *entry from its header block and what the extended headers before it
// said (`extended`: a pax or Solaris extended header came before it), reading what belongs to the header after it (GNU sparse extension
// blocks, a pax 1.0 sparse map).
int ReadEntry(ByteSource& source, const unsigned char* block, const PaxOverrides& pax, bool extended,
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
  entry->uid = pax.uid ? *pax.uid : OwnerId(block, kUidOff);
  entry->gid = pax.gid ? *pax.gid : OwnerId(block, kGidOff);
  // Old (v7) headers have no owner names; ustar and GNU ones do.
  const bool names = HasUstarMagic(block);
  entry->uname = pax.uname ? *pax.uname
                 : names   ? std::string(FieldString(block, kUnameOff, kOwnerNameLen))
                           : std::string();
  entry->gname = pax.gname ? *pax.gname
                 : names   ? std::string(FieldString(block, kGnameOff, kOwnerNameLen))
                           : std::string();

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
      // Old writers put the linked file's size in a hard link's header, with
      // no data after it, and tar readers pass over no data for one; only
      // pax lets a hard link carry data, with an extended header before it.
      entry->stored_size = type == '1' && !extended ? 0 : size;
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
  // Whether a pax 'x' or Solaris 'X' header was among them.
  bool extended = false;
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
      extended = true;
    } else if (type == 'L' || type == 'K') {
      if (!SetLongName(data, type == 'L' ? &long_name : &long_link)) return E_BAD_ARCHIVE;
    }
    // Global records stand alone: the end may follow them.
    pending = pending || type != 'g';
  }
  if (int rc = ReadEntry(source, block, pax, extended, long_name, long_link, &e)) return rc;
  *entry = std::move(e);
  return 0;
}

int ReadEnd(ByteSource& source) {
  unsigned char block[kTarBlock];
  for (size_t have = 0; have < kTarBlock;) {
    size_t got = 0;
    const int rc = source.ReadSome(block + have, kTarBlock - have, &got);
    if (rc != 0) return rc;
    if (got == 0) return 0;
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
    if (rc != 0 || got == 0) return rc;
  }
}

}  // namespace qarvtc
