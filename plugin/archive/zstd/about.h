// plugin/archive/zstd: the zstd framing of the archive stream, over
// plugin/io's byte seam; its memory is charged to plugin/archive/work's
// budget.
//   zstd_format.h           frame and block headers, decoder and encoder
//                           contexts with the window cap
//   zstd_writer.h           the stream written as frames the caller opens
//                           and closes
//   zstd_reader.h           the stream read back as a ByteSource
//   stream_decoder.h        frames decoded one after another as a stream
//   decode_ahead.h          large frames decoded on workers a few ahead of
//                           the reader
//   frame_workers.h         whole frames compressed and decoded on workers
//                           (CompressCrew, for groups and large data alike);
//                           WorkerCount: threads= or one per core
//   compressed_input.h      compressed input shared by the reader's parts
//   frame_walk.h            frames walked by their headers, undecoded
//   verify_frame.h          one frame decoded and checked on its own
//   stored_frame.h          frames of raw blocks and the window they need
//   stream_head.h           a stream's first 512 decoded bytes, through
//                           libzstd's bufferless decoder in fixed memory
//   compression_settings.h  the level and the number of threads
//   xxhash64.h              XXH64, the frames' content checksum
// This header declares nothing; it is the folder's map.
