// ReadHeader and ReadEnd over hostile tar bytes: the first header (judged as
// the start of a stream), the headers after it with their stored data passed
// over, and the end. Every entry it accepts keeps the promises of
// tar_header.h, and the writer's headers for it read back the same.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "plugin/archive/tar/tar_header.h"

namespace {

using qarvfuzz::MemorySource;
using qarvtc::EntryType;
using qarvtc::TarEntry;

// Headers one input may hold: each costs at least one block of input, so
// this only bounds the time of an input made of nothing else.
constexpr int kMaxEntries = 4096;

void CheckEntry(const TarEntry& e) {
  FUZZ_CHECK(!e.raw.empty() && e.raw.size() % qarvtc::kTarBlock == 0);
  FUZZ_CHECK(e.name.empty() || e.name.back() != '/');
  if (e.type == EntryType::kFile && !e.is_sparse) FUZZ_CHECK(e.size == e.stored_size);
  if (e.is_sparse) {
    // In order, not overlapping, inside the file, adding up to the stored
    // bytes: what the archive reader relies on to hand out holes as zeros.
    FUZZ_CHECK(e.type == EntryType::kFile);
    uint64_t end = 0, total = 0;
    for (const qarvtc::SparseSegment& s : e.sparse) {
      FUZZ_CHECK(s.size > 0 && s.offset >= end && s.size <= e.size && s.offset <= e.size - s.size);
      end = s.offset + s.size;
      total += s.size;
    }
    FUZZ_CHECK(total == e.stored_size);
  }
  if ((e.type == EntryType::kFile && !e.is_sparse) || e.type == EntryType::kDirectory) {
    // What the reader took in, the writer puts out so that it reads back.
    TarEntry plain;
    plain.name = e.name;
    plain.type = e.type;
    plain.size = e.type == EntryType::kFile ? e.size : 0;
    plain.mtime = e.mtime;
    plain.mode = e.mode;
    if (plain.name.empty()) return;
    const std::string encoded = qarvtc::EncodeHeader(plain);
    MemorySource again(encoded);
    TarEntry back;
    FUZZ_CHECK(qarvtc::ReadHeader(again, &back, /*first=*/true) == 0);
    FUZZ_CHECK(back.name == plain.name && back.type == plain.type && back.size == plain.size);
    FUZZ_CHECK(back.raw == encoded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MemorySource source(bytes);
  TarEntry entry;
  int rc = qarvtc::ReadHeader(source, &entry, /*first=*/true);
  for (int n = 0; rc == 0 && n < kMaxEntries; ++n) {
    CheckEntry(entry);
    if (source.Skip(qarvtc::PaddedSize(entry.stored_size)) != 0) return 0;
    entry = TarEntry();
    rc = qarvtc::ReadHeader(source, &entry, /*first=*/false);
  }
  if (rc == E_END_ARCHIVE) qarvtc::ReadEnd(source);
  return 0;
}
