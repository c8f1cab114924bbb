// The byte seam under the zstd framing: where compressed input is read from
// and where compressed output goes. Platform-free, so that the framing runs
// over files (plugin/platform/file.h) or over memory (memory_io.h) alike.
#ifndef QARV_PLUGIN_IO_BYTE_IO_H_
#define QARV_PLUGIN_IO_BYTE_IO_H_

#include <cstddef>
#include <cstdint>

#include "wcx_results.h"

namespace qarvtc {

// Bytes read piece by piece, with one convention for the results: the read
// of compressed input (ByteInput), of decoded archive bytes (ByteSource) and
// of an entry's data.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to n bytes into buf: 0 with *got > 0 for a piece; 0 with
  // *got == 0 once the bytes have ended; otherwise a WCX result code (E_EREAD
  // when the read itself fails), *got then 0.
  virtual int ReadSome(void* buf, size_t n, size_t* got) = 0;
};

// Where compressed input is read from: a file-like object, whose ReadSome
// reads at the current position and moves past what it read.
class ByteInput : public ByteReader {
 public:
  // Moves the position to offset from the start (it may lie past the end).
  virtual bool Seek(uint64_t offset) = 0;
  virtual bool Size(uint64_t* size) = 0;
  // Reads up to n bytes at offset from the start, in one call where the
  // input can, with the results ReadSome gives. Where the position stands
  // afterwards is not said: ReadSome after it needs a Seek first. One handle
  // serves one thread at a time: on Windows this is a seek and a read.
  virtual int ReadAt(uint64_t offset, void* buf, size_t n, size_t* got) {
    *got = 0;
    if (!Seek(offset)) return E_EREAD;
    return ReadSome(buf, n, got);
  }
};

// Where output goes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all n bytes. False on an error.
  virtual bool WriteAll(const void* buf, size_t n) = 0;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_IO_BYTE_IO_H_
