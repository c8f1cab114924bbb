#include "plugin/archive/entries/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "plugin/archive/work/background_io.h"
#include "plugin/archive/entries/file_to_frames.h"
#include "plugin/archive/zstd/frame_workers.h"
#include "wcx_results.h"

namespace qarvtc {

// A large file's one data frame goes through a group's slot.
static_assert(kMaxFrameSize <= kGroupSize, "a data frame fits where a group does");

int FileEntryData::ReadSome(void* buf, size_t n, size_t* got) {
  *got = 0;
  if (remaining_ == 0) {
    // All was read: the file must still be as long as it was.
    uint64_t now = 0;
    return file_.Size(&now) && now == size_ ? 0 : E_EREAD;
  }
  size_t want = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
  if (int rc = file_.ReadSome(buf, want, got)) return rc;
  remaining_ -= *got;
  return 0;
}

ArchiveWriter::ArchiveWriter(ByteSink& out, const CompressionSettings& settings)
    : out_(out), settings_(settings), zstd_(out, settings), groups_(out, settings) {}

int ArchiveWriter::AddDirectory(const TarEntry& entry) { return AddHeader(EncodeHeader(entry)); }

int ArchiveWriter::AddSymlink(const TarEntry& entry) { return AddHeader(EncodeHeader(entry)); }

int ArchiveWriter::AddFile(const TarEntry& entry, EntryData& data, Progress& progress,
                           const std::wstring& progress_name, const std::string& lead) {
  return Add(lead + EncodeHeader(entry), entry.size, /*padded=*/false, data, E_EREAD, progress,
             progress_name);
}

int ArchiveWriter::AddCopy(const TarEntry& entry, EntryData& stored, Progress& progress,
                           const std::wstring& progress_name) {
  return Add(entry.raw, PaddedSize(entry.stored_size), /*padded=*/true, stored, E_BAD_DATA,
             progress, progress_name);
}

namespace {

// The bytes of an entry as they go into the archive: its data from the
// source, counted on the progress, then the zeros that complete its last
// block when the source does not bring them.
class PaddedData : public ByteReader {
 public:
  PaddedData(EntryData& data, uint64_t size, uint64_t total, int mismatch, Progress& progress,
             const std::wstring& name)
      : data_(data), size_(size), total_(total), mismatch_(mismatch), progress_(progress),
        name_(name) {}

  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (done_ < size_) {
      // Pieces of at most kIoPiece bytes, so that progress comes at least
      // once per MiB.
      size_t want = static_cast<size_t>(std::min<uint64_t>({n, kIoPiece, size_ - done_}));
      if (int rc = data_.ReadSome(buf, want, got)) return rc;
      if (*got == 0) return mismatch_;  // the data ended early
      done_ += *got;
      if (!progress_.Add(name_, *got)) return E_EABORTED;
      if (done_ == size_) return CheckEnd();
      return 0;
    }
    *got = static_cast<size_t>(std::min<uint64_t>(n, total_ - done_));
    std::memset(buf, 0, *got);
    done_ += *got;
    return 0;
  }

 private:
  // Never more than the header announced.
  int CheckEnd() {
    char extra;
    size_t more = 0;
    if (int rc = data_.ReadSome(&extra, 1, &more)) return rc;
    return more == 0 ? 0 : mismatch_;
  }

  EntryData& data_;
  const uint64_t size_;
  const uint64_t total_;
  const int mismatch_;
  Progress& progress_;
  const std::wstring& name_;
  uint64_t done_ = 0;
};

}  // namespace

int ArchiveWriter::MakeRoom(uint64_t n, bool* grouped) {
  *grouped = n <= kGroupSize;
  if (!*grouped) return groups_.Close(/*more=*/false);
  // The group closes before an entry that would take it past its bound.
  if (groups_.size() + n > kGroupSize) return groups_.Close(/*more=*/true);
  return 0;
}

int ArchiveWriter::AddHeader(const std::string& header) {
  bool grouped = false;
  if (int rc = MakeRoom(header.size(), &grouped)) return rc;
  if (grouped) return groups_.Append(header.data(), header.size());
  if (int rc = zstd_.BeginFrame(header.size())) return rc;
  if (int rc = zstd_.Write(header.data(), header.size())) return rc;
  return zstd_.EndFrame();
}

int ArchiveWriter::Add(const std::string& header, uint64_t size, bool padded, EntryData& data,
                       int mismatch, Progress& progress, const std::wstring& progress_name) {
  const uint64_t total = padded ? size : PaddedSize(size);
  PaddedData bytes(data, size, total, mismatch, progress, progress_name);
  if (size >= kOwnFrameSize && total <= kMaxFrameSize && header.size() <= kGroupSize) {
    // The header in a frame of its own, the data in one frame: both go to
    // the groups' workers in turn, after the group before them, and the
    // packing goes on meanwhile.
    if (int rc = groups_.Close(/*more=*/true)) return rc;
    if (int rc = groups_.Append(header.data(), header.size())) return rc;
    if (int rc = groups_.Close(/*more=*/true)) return rc;
    if (int rc = groups_.Fill({}, total, bytes)) return rc;
    return groups_.Close(/*more=*/true);
  }
  if (size >= kOwnFrameSize) {
    // The header in a frame of its own, the data in frames of bounded size,
    // compressed side by side.
    if (int rc = groups_.Close(/*more=*/false)) return rc;
    if (int rc = zstd_.BeginFrame(header.size())) return rc;
    if (int rc = zstd_.Write(header.data(), header.size())) return rc;
    if (int rc = zstd_.EndFrame()) return rc;
    if (FileEntryData* file = data.AsFile()) {
      return EncodeFileToFrames(file->file(), size, total, out_, settings_,
                                [&](uint64_t n) { return progress.Add(progress_name, n); });
    }
    FrameEncoder frames(out_, settings_);
    return frames.Compress(bytes, total, mismatch);
  }
  bool grouped = false;
  if (int rc = MakeRoom(header.size() + total, &grouped)) return rc;
  if (!grouped) {
    // Headers too large for any group (pax records of many MiB): a frame of
    // the entry's own.
    if (int rc = zstd_.BeginFrame(header.size() + total)) return rc;
    if (int rc = zstd_.Write(header.data(), header.size())) return rc;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(total, kIoPiece));
    for (uint64_t left = total; left > 0;) {
      size_t got = 0;
      char* buffer = Buffer(piece);
      if (int rc = bytes.ReadSome(buffer, piece, &got)) return rc;
      if (int rc = zstd_.Write(buffer, got)) return rc;
      left -= got;
    }
    return zstd_.EndFrame();
  }
  return groups_.Fill(header, total, bytes);
}

int ArchiveWriter::AddFrames(ByteInput& source, uint64_t begin, uint64_t end, Progress& progress,
                             const std::wstring& progress_name) {
  // Everything compressed so far is out: the frames go right after it.
  if (int rc = groups_.Close(/*more=*/false)) return rc;
  if (int rc = zstd_.EndFrame()) return rc;
  if (!source.Seek(begin)) return E_EREAD;
  // A copy of more than one piece writes each piece while it reads the next.
  std::optional<WriteBehind> behind;
  if (end - begin > kIoPiece) behind.emplace(out_);
  for (uint64_t left = end - begin; left > 0;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, kIoPiece));
    char* buffer = behind ? behind->Buffer() : Buffer(want);
    if (!buffer) return E_EWRITE;
    size_t got = 0;
    if (int rc = source.ReadSome(buffer, want, &got)) return rc;
    if (got == 0) return E_BAD_ARCHIVE;  // the archive is shorter than its frames said
    if (behind) {
      behind->Write(got);
    } else if (!out_.WriteAll(buffer, got)) {
      return E_EWRITE;
    }
    if (!progress.Add(progress_name, got)) return E_EABORTED;
    left -= got;
  }
  return !behind || behind->Finish() ? 0 : E_EWRITE;
}

char* ArchiveWriter::Buffer(size_t n) {
  if (buffer_.size() < n) buffer_.resize(n);
  return buffer_.data();
}

int ArchiveWriter::Finish(const std::string& lead) {
  // The end blocks stay in a frame of their own, after the last group, so
  // that a change that copies that group copies it whole.
  if (int rc = groups_.Close(/*more=*/false)) return rc;
  const std::string end = lead + EncodeEnd();
  if (int rc = zstd_.BeginFrame(end.size())) return rc;
  if (int rc = zstd_.Write(end.data(), end.size())) return rc;
  return zstd_.EndFrame();
}

}  // namespace qarvtc
