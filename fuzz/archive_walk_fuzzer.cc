// The whole walk of a hostile archive, as the plug-in makes it when it lists,
// tests and extracts: ArchiveReader over a file, every entry's header, then,
// as the input chooses, its data read to the end (with the frame it ended
// inside of checked by CheckTarFrame), its stored bytes read, one piece of its
// data read, or nothing read at all.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plugin/archive/archive_reader.h"
#include "plugin/platform/file.h"
#include "plugin/archive/tar_frame_check.h"

namespace {

using qarvtc::ArchiveReader;
using qarvtc::EntryType;
using qarvtc::TarEntry;

constexpr size_t kPiece = size_t{256} << 10;

enum class Mode { kData, kStored, kOnePiece, kSkip };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qarvfuzz::ScratchFile scratch("walk");
  const qarvfuzz::Input input = qarvfuzz::Split(data, size);
  qarvfuzz::Choices choose(input.control);
  scratch.Write(input.bytes);

  ArchiveReader reader;
  if (reader.Open(scratch.wide_path()) != 0) return 0;
  std::vector<char> buf(kPiece);
  uint64_t handed_out = 0;
  TarEntry entry;
  int rc;
  while ((rc = reader.Next(&entry)) == 0) {
    if (auto own = reader.OwnFrames()) {
      FUZZ_CHECK(own->first < own->second && own->second <= input.bytes.size());
    }
    const Mode mode = static_cast<Mode>(choose.Below(4));
    if (mode == Mode::kSkip) continue;
    uint64_t total = 0;
    size_t got = 0;
    do {
      const size_t n = 1 + choose.Below(kPiece);
      rc = mode == Mode::kStored ? reader.ReadStored(buf.data(), n, &got)
                                 : reader.ReadData(buf.data(), n, &got);
      if (rc != 0) break;
      FUZZ_CHECK(got <= n);
      total += got;
      handed_out += got;
      if (handed_out > qarvfuzz::kDecodeBudget) return 0;
    } while (got > 0 && mode != Mode::kOnePiece);
    if (rc != 0 || mode == Mode::kOnePiece) continue;
    // The whole of it came out, as much as the header promised.
    if (mode == Mode::kStored) {
      FUZZ_CHECK(total == qarvtc::PaddedSize(entry.stored_size));
    } else {
      FUZZ_CHECK(total == (entry.type == EntryType::kFile ? entry.size : 0));
    }
    if (auto open = reader.OpenFrame()) {
      FUZZ_CHECK(open->frame < input.bytes.size());
      qarvtc::File check;
      FUZZ_CHECK(check.OpenRead(scratch.wide_path()));
      qarvtc::CheckTarFrame(check, open->frame, open->next_header);
    }
  }
  FUZZ_CHECK(rc != 0);
  // Once over, it stays over.
  FUZZ_CHECK(reader.Next(&entry) == rc);
  return 0;
}
