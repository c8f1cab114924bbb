// File I/O that overlaps the caller's work: WriteBehind writes the pieces the
// caller fills on a thread of its own while the caller fills the next one;
// ReadAhead reads the next pieces of a source while the caller works on the
// last. Each holds three buffers of kIoPiece bytes. When no thread can be
// started, the I/O runs on the calling thread instead.
#ifndef QARV_PLUGIN_BACKGROUND_IO_H_
#define QARV_PLUGIN_BACKGROUND_IO_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/win_file.h"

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
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Piece> pieces_;
  std::deque<Piece*> free_;
  std::deque<Piece*> full_;
  bool closed_ = false;
  bool stopped_ = false;
};

class WriteBehind {
 public:
  explicit WriteBehind(File& file);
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

  File& file_;
  PieceQueue queue_;
  PieceQueue::Piece* current_ = nullptr;
  bool failed_ = false;  // set by the writing thread before it stops the queue
  std::thread thread_;
};

class ReadAhead {
 public:
  // read gives up to n bytes: 0 with *got > 0, 0 with *got == 0 at the end, or
  // an error code. It runs on a thread of its own: worth it for large data.
  using ReadFn = std::function<int(void* buf, size_t n, size_t* got)>;
  explicit ReadAhead(ReadFn read);
  // Stops reading and waits for the thread.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next piece, as read gave it: *data stays valid until the next call.
  // After the end or an error, nothing more should be asked.
  int Next(const char** data, size_t* got);

 private:
  void Run();

  ReadFn read_;
  PieceQueue queue_;
  PieceQueue::Piece* current_ = nullptr;
  std::thread thread_;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_BACKGROUND_IO_H_
