// A rewrite of a hostile archive, as the plug-in makes one when it deletes or
// replaces entries: each entry read with ArchiveReader is dropped or copied
// into a new archive with ArchiveWriter (as its own frames byte for byte when
// it has them, else through AddCopy), as the input chooses. When the source
// reads to its sound end, the new archive must read back with every kept
// entry exactly as it was: the same header blocks, the same stored bytes.
// A damaged source may stop the copy with a code; that is no fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plugin/archive/archive_reader.h"
#include "plugin/archive/archive_writer.h"
#include "plugin/archive/memory_io.h"

namespace {

using qarvtc::ArchiveReader;
using qarvtc::TarEntry;

struct Kept {
  std::string raw;
  std::string stored;
};

// An entry's stored bytes as they are read for the copy, and kept to compare.
class StoredBytes : public qarvtc::EntryData {
 public:
  StoredBytes(ArchiveReader& reader, std::string* copy) : reader_(reader), copy_(copy) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    int rc = reader_.ReadStored(buf, n, got);
    if (rc == 0) copy_->append(static_cast<const char*>(buf), *got);
    return rc;
  }

 private:
  ArchiveReader& reader_;
  std::string* copy_;
};

// All of the current entry's stored bytes; false when the source fails.
bool ReadAllStored(ArchiveReader& reader, std::string* out) {
  StoredBytes bytes(reader, out);
  std::vector<char> buf(64 << 10);
  for (;;) {
    size_t got = 0;
    if (bytes.ReadSome(buf.data(), buf.size(), &got) != 0) return false;
    if (got == 0) return true;
    if (out->size() > qarvfuzz::kDecodeBudget) return false;
  }
}

// Writes the kept entries of `source` into *out. False when the source (or
// the budget) stops the copy.
bool Copy(const qarvfuzz::ScratchFile& source, const std::string& bytes,
          qarvfuzz::Choices& choose, qarvtc::MemorySink* out, std::vector<Kept>* kept) {
  ArchiveReader reader;
  if (reader.Open(source.wide_path()) != 0) return false;
  qarvtc::CompressionSettings settings;
  settings.level = 1;
  settings.threads = 1;
  qarvtc::ArchiveWriter writer(*out, settings);
  qarvtc::Progress progress;
  qarvtc::MemoryInput frames(bytes);
  uint64_t copied = 0;
  TarEntry entry;
  int rc;
  while ((rc = reader.Next(&entry)) == 0) {
    if (choose.Below(4) == 0) continue;  // dropped
    Kept k;
    k.raw = entry.raw;
    const auto own = reader.OwnFrames();
    if (own && choose.Below(2) == 0) {
      if (writer.AddFrames(frames, own->first, own->second, progress, L"fuzz") != 0) return false;
      if (!ReadAllStored(reader, &k.stored)) return false;
    } else {
      if (entry.stored_size > qarvfuzz::kDecodeBudget) return false;
      StoredBytes stored(reader, &k.stored);
      if (writer.AddCopy(entry, stored, progress, L"fuzz") != 0) return false;
    }
    copied += k.stored.size();
    if (copied > qarvfuzz::kDecodeBudget) return false;
    kept->push_back(std::move(k));
  }
  if (rc != E_END_ARCHIVE) return false;
  FUZZ_CHECK(writer.Finish() == 0);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qarvfuzz::ScratchFile source("rewrite-source");
  static qarvfuzz::ScratchFile copy("rewrite-copy");
  const qarvfuzz::Input input = qarvfuzz::Split(data, size);
  qarvfuzz::Choices choose(input.control);
  source.Write(input.bytes);

  qarvtc::MemorySink sink;
  std::vector<Kept> kept;
  if (!Copy(source, input.bytes, choose, &sink, &kept)) return 0;

  copy.Write(sink.bytes());
  ArchiveReader reader;
  FUZZ_CHECK(reader.Open(copy.wide_path()) == 0);
  TarEntry entry;
  for (const Kept& k : kept) {
    FUZZ_CHECK(reader.Next(&entry) == 0);
    FUZZ_CHECK(entry.raw == k.raw);
    std::string stored;
    FUZZ_CHECK(ReadAllStored(reader, &stored));
    FUZZ_CHECK(stored == k.stored);
  }
  FUZZ_CHECK(reader.Next(&entry) == E_END_ARCHIVE);
  return 0;
}
