// The result codes of the WCX packer plug-in interface, apart from the rest of
// wcxhead.h so that code free of any platform can use them.
#ifndef QARV_WCX_RESULTS_H_
#define QARV_WCX_RESULTS_H_

// Result codes.
enum {
  E_END_ARCHIVE = 10,     // no more entries
  E_NO_MEMORY = 11,       // out of memory
  E_BAD_DATA = 12,        // the current entry's data is damaged
  E_BAD_ARCHIVE = 13,     // the archive's headers are damaged
  E_UNKNOWN_FORMAT = 14,  // not an archive of this format
  E_EOPEN = 15,           // cannot open an existing file
  E_ECREATE = 16,         // cannot create a file
  E_ECLOSE = 17,          // error closing a file
  E_EREAD = 18,           // error reading a file
  E_EWRITE = 19,          // error writing a file
  E_SMALL_BUF = 20,       // buffer too small
  E_EABORTED = 21,        // a callback asked to stop
  E_NO_FILES = 22,        // no files found
  E_TOO_MANY_FILES = 23,  // too many files to pack
  E_NOT_SUPPORTED = 24,   // function not supported
};

#endif  // QARV_WCX_RESULTS_H_
