// plugin/archive/work: what the archive work runs on, whatever it does.
//   memory_budget.h  the bound on the plug-in's large buffers and zstd
//                    contexts, and the shares of reading and writing: with
//                    WorkerCount (zstd/frame_workers.h) they decide how many
//                    workers run
//   worker_pool.h    the threads of every stage that runs workers, and the
//                    rule for a worker that cannot get its memory
//   work_crew.h      worker threads sharing one job, with the caller's
//                    thread reporting
//   background_io.h  file writes that overlap the caller's work
//   progress.h       progress reports to the host and its way to stop the
//                    work
// This header declares nothing; it is the folder's map.
