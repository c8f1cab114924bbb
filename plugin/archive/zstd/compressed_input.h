// Compressed input for the zstd reader: read from a ByteInput in large
// pieces, held until the decoder, the frame walk or the decode-ahead queue
// takes it, and placed in the file at every moment. All of them take from one
// CompressedInput, so the rule is simple: what one of them took, the others
// never see.
#ifndef QARV_PLUGIN_ARCHIVE_ZSTD_COMPRESSED_INPUT_H_
#define QARV_PLUGIN_ARCHIVE_ZSTD_COMPRESSED_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "plugin/io/byte_io.h"
#include "plugin/archive/zstd/frame_walk.h"

namespace qarvtc {

// Results are WCX result codes. As a BlockCursor it passes over what it is
// told to pass, seeking over what is not read yet.
class CompressedInput : public BlockCursor {
 public:
  explicit CompressedInput(ByteInput& in);

  // Stands at offset: with nothing held, or, when offset lies among the
  // bytes held, with those from offset on, read no more (a jump over the
  // frames of a small entry reads nothing). E_NO_MEMORY when there is no
  // buffer; E_EREAD when the input cannot move there.
  int StartAt(uint64_t offset);
  // Copies the n bytes at file offset to dst when all of them are among the
  // bytes read last (taken or not); false, copying nothing, otherwise.
  bool CopyHeld(uint64_t offset, void* dst, size_t n) const;

  // The bytes held, from the next one not taken.
  const uint8_t* data() const { return buf_.get() + pos_; }
  size_t buffered() const { return end_ - pos_; }
  // The file offset of data()[0].
  uint64_t position() const { return file_pos_ - buffered(); }
  // Marks n of the bytes held as taken (n <= buffered()).
  void Take(size_t n) { pos_ += n; }

  // Reads more input after what is held; 0 with nothing more once the input
  // has ended (buffered() then stays as it was). E_EREAD.
  int Fill();
  // Holds at least `want` bytes, or all that is left.
  int Ensure(size_t want);
  // Copies the next n bytes to dst and moves past them. Input that ends
  // first: E_BAD_DATA.
  int CopyOut(size_t n, uint8_t* dst);

  int Peek(uint8_t* p, size_t n, size_t* got) override;
  // Input that ends first is a truncated frame: E_BAD_DATA.
  int Pass(uint64_t n) override;

 private:
  ByteInput& in_;
  std::unique_ptr<uint8_t[]> buf_;
  size_t capacity_ = 0;     // of buf_
  size_t pos_ = 0;          // next byte of buf_ not taken
  size_t end_ = 0;          // end of the bytes read into buf_
  uint64_t file_pos_ = 0;   // where the input stands: just past buf_[end_ - 1]
  uint64_t file_size_ = 0;  // known once a pass needed it
  bool file_size_known_ = false;
  bool eof_ = false;  // the input had no more bytes at file_pos_
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ZSTD_COMPRESSED_INPUT_H_
