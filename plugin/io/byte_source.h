// A forward-only source of decoded archive bytes, as the tar layer reads it.
#ifndef QARV_PLUGIN_IO_BYTE_SOURCE_H_
#define QARV_PLUGIN_IO_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "plugin/io/byte_io.h"

namespace qarvtc {

// Results are WCX result codes: 0 for success, otherwise one of E_* from
// wcxhead.h.
// ReadSome (ByteReader) gives a piece of entry data for copying it in large
// pieces: 0 with *got == 0 where the input ended cleanly, and Read's results
// otherwise.
class ByteSource : public ByteReader {
 public:
  // Reads exactly n bytes. E_END_ARCHIVE when the input ended cleanly before
  // the first of them; E_BAD_DATA when it ended in the middle or the encoded
  // data is damaged; E_EREAD on a read error.
  virtual int Read(void* buf, size_t n) = 0;
  // Passes over n bytes, as cheaply as the encoding allows. Same results.
  virtual int Skip(uint64_t n) = 0;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_IO_BYTE_SOURCE_H_
