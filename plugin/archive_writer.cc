#include "plugin/archive_writer.h"

#include <algorithm>

namespace qarvtc {

namespace {

// Big pieces keep the per-call cost of reading and compressing out of sight;
// no bigger than the step at which the host hears of progress.
constexpr size_t kPieceSize = 1 << 20;

}  // namespace

int FileEntryData::ReadSome(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (remaining_ == 0) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  if (!file_.ReadSome(buf, want, got)) return E_EREAD;
  remaining_ -= *got;
  return 0;
}

ArchiveWriter::ArchiveWriter(File& out, const CompressionSettings& settings)
    : zstd_(out, settings), buffer_(kPieceSize) {}

int ArchiveWriter::AddDirectory(const TarEntry& entry) {
  std::string header = EncodeHeader(entry);
  if (int rc = zstd_.BeginFrame(header.size())) return rc;
  if (int rc = zstd_.Write(header.data(), header.size())) return rc;
  return zstd_.EndFrame();
}

int ArchiveWriter::AddFile(const TarEntry& entry, EntryData& data, Progress& progress,
                           const std::wstring& progress_name) {
  std::string header = EncodeHeader(entry);
  uint64_t padded = PaddedSize(entry.size);
  bool own_frame = entry.size >= kOwnFrameSize;
  if (int rc = zstd_.BeginFrame(own_frame ? header.size() : header.size() + padded)) return rc;
  if (int rc = zstd_.Write(header.data(), header.size())) return rc;
  if (own_frame) {
    if (int rc = zstd_.EndFrame()) return rc;
    if (int rc = zstd_.BeginFrame(padded)) return rc;
  }

  uint64_t done = 0;
  for (;;) {
    size_t got = 0;
    if (int rc = data.ReadSome(buffer_.data(), buffer_.size(), &got)) return rc;
    if (got == 0) break;
    done += got;
    // Never write more than the header announced.
    if (done > entry.size) return E_EREAD;
    if (int rc = zstd_.Write(buffer_.data(), got)) return rc;
    if (!progress.Add(progress_name, got)) return E_EABORTED;
  }
  if (done != entry.size) return E_EREAD;

  static const char kZeros[kTarBlock] = {};
  if (size_t pad = static_cast<size_t>(padded - entry.size)) {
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
