// File output that overlaps the caller's work: WriteBehind writes the pieces
// the caller fills on a thread of its own while the caller fills the next
// one. It holds up to three buffers of kIoPiece bytes. Output of one piece
// (a small file) is written by Finish on the calling thread, with no thread
// started and one buffer taken; so are all the writes when no thread can be
// started.
#ifndef QARV_PLUGIN_ARCHIVE_WORK_BACKGROUND_IO_H_
#define QARV_PLUGIN_ARCHIVE_WORK_BACKGROUND_IO_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "plugin/archive/work/worker_pool.h"
#include "plugin/io/byte_io.h"
#include "plugin/platform/sync.h"

namespace qarvtc {

constexpr size_t kIoPiece = size_t{1} << 20;

// Buffers handed from a producing thread to a consuming one in order, and
// back once used.
class PieceQueue {
 public:
  struct Piece {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    int rc = 0;
  };
  explicit PieceQueue(size_t count);

  // Producer: a free piece, waiting until there is one; nullptr once stopped.
  Piece* TakeFree();
  void PutFull(Piece* p);
  // Consumer: the oldest full piece, waiting until there is one; nullptr once
  // stopped, or once closed and all full pieces were taken.
  Piece* TakeFull();
  void PutFree(Piece* p);
  // No more full pieces will come.
  void Close();
  // Ends the exchange: waiting and later takes return nullptr.
  void Stop();

 private:
  Mutex mu_;
  CondVar cv_;
  std::vector<Piece> pieces_;
  std::deque<Piece*> free_;
  std::deque<Piece*> full_;
  bool closed_ = false;
  bool stopped_ = false;
};

class WriteBehind {
 public:
  explicit WriteBehind(ByteSink& out);
  // Stops without waiting for pieces not yet written.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // A buffer of kIoPiece bytes for the next piece, waiting until one is free;
  // nullptr once a write failed.
  char* Buffer();
  // Hands the first n bytes of Buffer() on to be written.
  void Write(size_t n);
  // Waits until every piece is written; false when a write failed.
  bool Finish();

 private:
  void Run();
  // Writes a filled piece, or hands it to the thread.
  void Pass(PieceQueue::Piece* p);

  ByteSink& out_;
  PieceQueue queue_;
  PieceQueue::Piece* current_ = nullptr;
  PieceQueue::Piece* held_ = nullptr;  // the first piece, until a second comes
  bool started_ = false;               // the thread was started (or tried)
  bool failed_ = false;  // set by the writing thread before it stops the queue
  WorkerPool pool_;  // the writing thread
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_WORK_BACKGROUND_IO_H_
