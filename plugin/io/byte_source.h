// A forward-only source of decoded archive bytes, as the tar layer reads it.
#ifndef QARV_PLUGIN_IO_BYTE_SOURCE_H_
#define QARV_PLUGIN_IO_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>

namespace qarvtc {

// Results are WCX result codes: 0 for success, otherwise one of E_* from
// wcxhead.h.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads exactly n bytes. E_END_ARCHIVE when the input ended cleanly before
  // the first of them; E_BAD_DATA when it ended in the middle or the encoded
  // data is damaged; E_EREAD on a read error.
  virtual int Read(void* buf, size_t n) = 0;
  // Reads between 1 and n bytes into buf (*got says how many): for copying
  // entry data in large pieces. Same results as Read.
  virtual int ReadSome(void* buf, size_t n, size_t* got) = 0;
  // Passes over n bytes, as cheaply as the encoding allows. Same results.
  virtual int Skip(uint64_t n) = 0;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_IO_BYTE_SOURCE_H_
