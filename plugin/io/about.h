// plugin/io: the byte seam that the archive logic and the platform share, free
// of both, so that either side takes it without reaching up to the other.
//   byte_io.h      ByteReader, the one piece-by-piece read with one
//                  convention for its results, which ByteInput, ByteSource
//                  and an entry's data share; ByteInput and ByteSink:
//                  compressed input, a ByteReader that also seeks and reads
//                  at an offset, and where compressed output goes (files in
//                  plugin/platform/file.h, memory in the tests)
//   byte_source.h  ByteSource: the forward-only stream of decoded archive
//                  bytes that the tar layer reads, a ByteReader
// This header declares nothing; it is the folder's map.
