/*
 * Turns entries into a compressed tar stream, cut into frames so that a reader can pass over large
 * data without decoding it. Files and copied entries share Add, which writes the header, pulls the
 * data from an EntryData, pads it and ends the frame; a directory or the end mark is one small
 * frame. Finish comes after the last entry.
 */
#include "plugin/archive_writer.h"

#include <algorithm>
#include <optional>

#include "plugin/background_io.h"

namespace qarvtc {

int FileEntryData::ReadSome(void* buf, size_t n, size_t* got) {
  *got = 0;
  // Reading stops once remaining_ is used up, even when the file itself holds more bytes.
  if (remaining_ == 0) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  if (!file_.ReadSome(buf, want, got)) return E_EREAD;
  remaining_ -= *got;
  return 0;
}

ArchiveWriter::ArchiveWriter(ByteSink& out, const CompressionSettings& settings)
    : zstd_(out, settings), buffer_(kIoPiece) {}

int ArchiveWriter::AddDirectory(const TarEntry& entry) {
  std::string header = EncodeHeader(entry);
  if (int rc = zstd_.BeginFrame(header.size())) return rc;
  if (int rc = zstd_.Write(header.data(), header.size())) return rc;
  return zstd_.EndFrame();
}

int ArchiveWriter::AddFile(const TarEntry& entry, EntryData& data, Progress& progress,
                           const std::wstring& progress_name) {
  return Add(EncodeHeader(entry), entry.size, /*padded=*/false, data, E_EREAD, progress,
             progress_name);
}

int ArchiveWriter::AddCopy(const TarEntry& entry, EntryData& stored, Progress& progress,
                           const std::wstring& progress_name) {
  // The stored header goes out as it is, and the stored data already carries its padding, so Add
  // must not pad again.
  return Add(entry.raw, PaddedSize(entry.stored_size), /*padded=*/true, stored, E_BAD_DATA,
             progress, progress_name);
}

int ArchiveWriter::Add(const std::string& header, uint64_t size, bool padded, EntryData& data,
                       int mismatch, Progress& progress, const std::wstring& progress_name) {
  const uint64_t total = padded ? size : PaddedSize(size);
  const bool own_frame = size >= kOwnFrameSize;
  // A frame declares its content size before any data is seen, so exactly that much must follow.
  // With 512-byte tar blocks, a 1000-byte file has a total of 1024: a small entry's single frame
  // declares the header plus 1024, a large one's data frame total alone.
  if (int rc = zstd_.BeginFrame(own_frame ? header.size() : header.size() + total)) return rc;
  if (int rc = zstd_.Write(header.data(), header.size())) return rc;
  if (own_frame) {
    if (int rc = zstd_.EndFrame()) return rc;
    if (int rc = zstd_.BeginFrame(total)) return rc;
  }

  // Large data is read on a thread of its own while the last piece is
  // compressed; for small data a thread would cost more than it saves.
  std::optional<ReadAhead> ahead;
  if (own_frame) {
    ahead.emplace([&data](void* buf, size_t n, size_t* got) { return data.ReadSome(buf, n, got); });
  }
  uint64_t done = 0;
  for (;;) {
    const char* piece = buffer_.data();
    size_t got = 0;
    int rc = ahead ? ahead->Next(&piece, &got) : data.ReadSome(buffer_.data(), buffer_.size(), &got);
    if (rc) return rc;
    if (got == 0) break;
    done += got;
    // Never write more than the header announced.
    if (done > size) return mismatch;
    if (int rc = zstd_.Write(piece, got)) return rc;
    if (!progress.Add(progress_name, got)) return E_EABORTED;
  }
  // Data that ends early would leave the frame short of its declared size.
  if (done != size) return mismatch;

  static const char kZeros[kTarBlock] = {};
  if (size_t pad = static_cast<size_t>(total - size)) {
    if (int rc = zstd_.Write(kZeros, pad)) return rc;
  }
  return zstd_.EndFrame();
}

int ArchiveWriter::Finish() {
  std::string end = EncodeEnd();
  if (int rc = zstd_.BeginFrame(end.size())) return rc;
  if (int rc = zstd_.Write(end.data(), end.size())) return rc;
  return zstd_.EndFrame();
}

}  // namespace qarvtc
