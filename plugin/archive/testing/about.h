// plugin/archive/testing: header-only helpers for the test programs of the
// plug-in, end-to-end tests and fuzz targets included.
//   test_archive.h      archives written from tar headers and zstd frames
//                       directly, intact or damaged
//   test_data.h         bytes that do not compress, text that does
//   test_tar.h          small tar streams made by the encoder
//   zstd_test_frames.h  zstd streams and frames for the framing's tests
//   memory_io.h         ByteInput, ByteSink and ByteSource over memory
//   peak_memory.h       the peak memory a piece of work takes
// This header declares nothing; it is the folder's map.
