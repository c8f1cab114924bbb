#include "plugin/archive/archive_sniff.h"

#include <algorithm>

#include "plugin/archive/tar_header.h"
#include "plugin/archive/zstd_reader.h"
#include "wcx_results.h"

namespace qarvtc {
namespace {

// The input's first kSniffBytes, ending there as if the file did.
class SniffInput : public ByteInput {
 public:
  explicit SniffInput(ByteInput& in) : in_(in) {}
  // True when a read stopped at the limit with more of the file after it.
  bool cut() const { return cut_; }

  bool ReadSome(void* buf, size_t n, size_t* got) override {
    *got = 0;
    if (pos_ >= kSniffBytes) {
      uint8_t more;
      if (!in_.ReadSome(&more, 1, got)) return false;
      cut_ = cut_ || *got > 0;
      *got = 0;
      return true;
    }
    if (!in_.ReadSome(buf, std::min<size_t>(n, kSniffBytes - pos_), got)) return false;
    pos_ += *got;
    return true;
  }
  bool Seek(uint64_t offset) override {
    pos_ = offset;
    return in_.Seek(offset);
  }
  bool Size(uint64_t* size) override {
    if (!in_.Size(size)) return false;
    *size = std::min<uint64_t>(*size, kSniffBytes);
    return true;
  }

 private:
  ByteInput& in_;
  uint64_t pos_ = 0;
  bool cut_ = false;
};

}  // namespace

bool LooksLikeArchive(ByteInput& in) {
  SniffInput sniff(in);
  // One thread: nothing is decoded ahead.
  ZstdReader zstd(sniff, 0, 1);
  if (!zstd.LooksLikeZstd()) return false;
  unsigned char block[kTarBlock];
  int rc = zstd.Read(block, sizeof block);
  if (rc == 0) {
    rc = JudgeFirstBlock(block);
    return rc == 0 || rc == E_END_ARCHIVE;
  }
  return rc == E_BAD_DATA && sniff.cut();
}

}  // namespace qarvtc
