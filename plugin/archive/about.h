// plugin/archive: the packer plug-in's archive logic, free of any platform and
// of the WCX interface. Each folder has one job and an about.h that lists
// what it offers. The code of each folder takes only from the folders listed
// after it; testing/ serves the tests of all of them.
//   ops/      the operations a host asks for: pack, extract and test,
//             delete, and the rewrite under packing and deleting, with the
//             writers' lock
//   entries/  an archive entry by entry: reading and writing the stream of
//             entries, a quick look at a file, a large entry's data between
//             its file and its frames, the check of a frame of tar
//   tar/      the tar format: header blocks read and written (ustar, pax,
//             GNU), stored names and times
//   zstd/     the zstd framing: frames written and read, walked by their
//             headers, checked, decoded on workers
//   work/     what every part's work runs on: worker crews, writes that
//             overlap the work, the memory budget, progress and abort
//   testing/  fixtures and helpers for the tests (header-only)
// Below them all: plugin/io (byte sources and sinks) and plugin/platform.
// This header declares nothing; it is the folder's map.
