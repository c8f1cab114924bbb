// ByteInput, ByteSink, ByteSource and an entry's data over memory, for tests:
// the zstd framing, the tar layer and the archive writer fed from a string
// and written into one, with reads and writes that fail on demand.
// Header-only, for test programs.
#ifndef QARV_PLUGIN_ARCHIVE_TESTING_MEMORY_IO_H_
#define QARV_PLUGIN_ARCHIVE_TESTING_MEMORY_IO_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "plugin/archive/entries/archive_writer.h"
#include "plugin/io/byte_io.h"
#include "plugin/io/byte_source.h"
#include "wcx_results.h"

namespace qarvtc {

// Reads from its own copy of the bytes.
class MemoryInput : public ByteInput {
 public:
  explicit MemoryInput(std::string bytes) : bytes_(std::move(bytes)) {}
  MemoryInput(const void* data, size_t n) : bytes_(static_cast<const char*>(data), n) {}

  // Reads fail from this offset on, as from a bad sector: the bytes before it
  // are still handed out, and a read that starts at or past it gives E_EREAD.
  void FailReadsFrom(uint64_t offset) { fail_from_ = offset; }

  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (pos_ >= fail_from_) return E_EREAD;
    uint64_t stop = std::min<uint64_t>(bytes_.size(), fail_from_);
    if (pos_ >= stop) return 0;
    *got = static_cast<size_t>(std::min<uint64_t>(n, stop - pos_));
    std::memcpy(buf, bytes_.data() + pos_, *got);
    pos_ += *got;
    return 0;
  }
  bool Seek(uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  bool Size(uint64_t* size) override {
    *size = bytes_.size();
    return true;
  }

  uint64_t position() const { return pos_; }

 private:
  std::string bytes_;
  uint64_t pos_ = 0;
  uint64_t fail_from_ = UINT64_MAX;
};

// Collects what is written.
class MemorySink : public ByteSink {
 public:
  // The nth call of WriteAll (1 for the first) fails and keeps nothing; the
  // calls after it succeed again. 0: none fails.
  void FailWrite(int n) { fail_write_ = n; }

  bool WriteAll(const void* buf, size_t n) override {
    if (++writes_ == fail_write_) return false;
    bytes_.append(static_cast<const char*>(buf), n);
    return true;
  }

  const std::string& bytes() const { return bytes_; }
  // Calls of WriteAll so far, the failed one included.
  int writes() const { return writes_; }

 private:
  std::string bytes_;
  int writes_ = 0;
  int fail_write_ = 0;
};

// Decoded bytes in memory as a ByteSource, with the results the tar layer
// expects of a decoded stream. Optionally fails with `error` once a read
// reaches `error_at`.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string bytes, size_t error_at = std::string::npos, int error = 0)
      : bytes_(std::move(bytes)), error_at_(error_at), error_(error) {}

  int Read(void* buf, size_t n) override {
    int rc = Advance(n);
    if (rc == 0 && n > 0) std::memcpy(buf, bytes_.data() + pos_ - n, n);
    return rc;
  }
  int ReadSome(void* buf, size_t n, size_t* got) override {
    const size_t left = bytes_.size() - pos_;
    *got = n < left ? n : left;
    const int rc = Read(buf, *got == 0 ? n : *got);
    if (rc == E_END_ARCHIVE) *got = 0;
    return rc == E_END_ARCHIVE ? 0 : rc;
  }
  int Skip(uint64_t n) override { return Advance(n); }
  size_t pos() const { return pos_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  size_t pos_ = 0;
  size_t error_at_;
  int error_;

  // Moves past n bytes, with the results of Read.
  int Advance(uint64_t n) {
    if (n == 0) return 0;
    if (pos_ + n > error_at_) return error_;
    if (pos_ == bytes_.size()) return E_END_ARCHIVE;
    if (bytes_.size() - pos_ < n) {
      pos_ = bytes_.size();
      return E_BAD_DATA;
    }
    pos_ += static_cast<size_t>(n);
    return 0;
  }
};

// An entry's data from a string, for ArchiveWriter.
class StringData : public EntryData {
 public:
  explicit StringData(std::string bytes) : bytes_(std::move(bytes)) {}
  int ReadSome(void* buf, size_t n, size_t* got) override {
    *got = std::min(n, bytes_.size() - pos_);
    std::memcpy(buf, bytes_.data() + pos_, *got);
    pos_ += *got;
    return 0;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_TESTING_MEMORY_IO_H_
