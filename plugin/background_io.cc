/*
 * Moves data between a caller and a second thread through a small pool of fixed buffers. Pieces
 * circulate between the free and full lists of a PieceQueue: in WriteBehind the caller fills them
 * and the thread writes them out, in ReadAhead the thread fills and the caller consumes. When no
 * thread could be started, the same calls do the work on the caller's thread. Close lets queued
 * pieces drain, while Stop abandons them and wakes both sides.
 */
#include "plugin/background_io.h"

#include <new>
#include <system_error>

#include "wcxhead.h"

namespace qarvtc {

namespace {

// Three pieces: one being filled, one being used, one waiting between them.
constexpr size_t kPieces = 3;

// Starts fn on a thread; when none can be started the thread stays empty and
// the caller does the work itself.
template <typename Fn>
std::thread StartThread(Fn fn) {
  try {
    return std::thread(fn);
  } catch (const std::system_error&) {
    return std::thread();
  }
}

}  // namespace

PieceQueue::PieceQueue(size_t count) : pieces_(count) {
  // The lists hold pointers into pieces_, so it must not be resized later.
  for (Piece& p : pieces_) {
    p.data.reset(new char[kIoPiece]);
    free_.push_back(&p);
  }
}

PieceQueue::Piece* PieceQueue::TakeFree() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopped_ || !free_.empty(); });
  if (stopped_) return nullptr;
  Piece* p = free_.front();
  free_.pop_front();
  return p;
}

void PieceQueue::PutFull(Piece* p) {
  {
    std::lock_guard lock(mu_);
    full_.push_back(p);
  }
  cv_.notify_all();
}

PieceQueue::Piece* PieceQueue::TakeFull() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopped_ || closed_ || !full_.empty(); });
  // After Close the full pieces left are still handed out before null; after Stop null comes at
  // once.
  if (stopped_ || full_.empty()) return nullptr;
  Piece* p = full_.front();
  full_.pop_front();
  return p;
}

void PieceQueue::PutFree(Piece* p) {
  {
    std::lock_guard lock(mu_);
    free_.push_back(p);
  }
  cv_.notify_all();
}

void PieceQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void PieceQueue::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

// ---------------------------------------------------------------------------
// WriteBehind

WriteBehind::WriteBehind(File& file) : file_(file), queue_(kPieces) {
  thread_ = StartThread([this] { Run(); });
}

WriteBehind::~WriteBehind() {
  // Without Stop the join could wait forever on a thread that is itself waiting for a piece.
  queue_.Stop();
  if (thread_.joinable()) thread_.join();
}

void WriteBehind::Run() {
  while (PieceQueue::Piece* p = queue_.TakeFull()) {
    if (!file_.WriteAll(p->data.get(), p->size)) {
      failed_ = true;
      // Wakes a caller waiting in Buffer, which then gets null.
      queue_.Stop();
      return;
    }
    queue_.PutFree(p);
  }
}

char* WriteBehind::Buffer() {
  if (!current_) current_ = queue_.TakeFree();
  return current_ ? current_->data.get() : nullptr;
}

void WriteBehind::Write(size_t n) {
  PieceQueue::Piece* p = current_;
  current_ = nullptr;
  p->size = n;
  if (thread_.joinable()) {
    queue_.PutFull(p);
  } else if (file_.WriteAll(p->data.get(), n)) {
    queue_.PutFree(p);
  } else {
    failed_ = true;
    queue_.Stop();
  }
}

bool WriteBehind::Finish() {
  queue_.Close();
  // Joining first means that failed_ covers the last queued write too.
  if (thread_.joinable()) thread_.join();
  return !failed_;
}

// ---------------------------------------------------------------------------
// ReadAhead

ReadAhead::ReadAhead(ReadFn read) : read_(std::move(read)), queue_(kPieces) {
  thread_ = StartThread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  queue_.Stop();
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::Run() {
  while (PieceQueue::Piece* p = queue_.TakeFree()) {
    p->size = 0;
    // An exception leaving the thread function would end the process, so it reaches Next as a
    // result code.
    try {
      p->rc = read_(p->data.get(), kIoPiece, &p->size);
    } catch (const std::bad_alloc&) {
      p->rc = E_NO_MEMORY;
    }
    bool last = p->rc != 0 || p->size == 0;
    // The last piece is queued before Close, so Next still sees its error or zero size.
    queue_.PutFull(p);
    if (last) {
      queue_.Close();
      return;
    }
  }
}

int ReadAhead::Next(const char** data, size_t* got) {
  *got = 0;
  // Data from the previous call is invalid from here on, since its piece may be refilled.
  if (current_) queue_.PutFree(current_);
  if (thread_.joinable()) {
    current_ = queue_.TakeFull();
    if (!current_) return 0;
  } else {
    current_ = queue_.TakeFree();
    current_->size = 0;
    current_->rc = read_(current_->data.get(), kIoPiece, &current_->size);
  }
  *data = current_->data.get();
  *got = current_->size;
  return current_->rc;
}

}  // namespace qarvtc
