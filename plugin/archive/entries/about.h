// plugin/archive/entries: an archive as a stream of tar entries in zstd
// frames (docs/FORMAT.md), built on plugin/archive/tar and
// plugin/archive/zstd.
//   archive_reader.h   reading an archive entry by entry, each checked as it
//                      is decoded
//   archive_writer.h   writing entries: small ones share group frames,
//                      large ones have frames of their own
//   group_frames.h     group frames compressed side by side on workers
//   archive_sniff.h    whether a file is an archive this plug-in reads, from
//                      its first few KiB
//   file_to_frames.h   a large file compressed into its entry's frames on
//                      workers
//   frames_to_file.h   a large entry's frames decoded into its file on
//                      workers
//   tar_frame_check.h  the check of one frame of a tar stream on its own
//   name_digest.h      what a walk remembers of an entry's name
//   compact_table.h    bounded tables of name digests, charged to the budget
//   file_places.h      where a walk's file entries lie, and the frame held
//                      for the hard links into it
// This header declares nothing; it is the folder's map.
