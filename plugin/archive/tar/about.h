// plugin/archive/tar: the tar format and what entries carry.
//   tar_header.h      an entry's header blocks written (tar_header_write.cc)
//                     and read back from ustar, pax, GNU and bsdtar
//                     archives (tar_header_read.cc)
//   header_block.h    one header block's fields, numbers and checksum
//   pax_records.h     pax extended headers: records parsed and written
//   gnu_extensions.h  GNU long names and sparse maps
//   names.h           stored entry names and the names hosts see
//   dos_time.h        stored times, Windows file times and DOS date-times
// This header declares nothing; it is the folder's map.
