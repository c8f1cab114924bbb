#include "plugin/archive/work/background_io.h"

#include <new>

#include "wcx_results.h"

namespace qarvtc {

namespace {

// Three pieces: one being filled, one being used, one waiting between them.
constexpr size_t kPieces = 3;

}  // namespace

PieceQueue::PieceQueue(size_t count) : pieces_(count) {
  for (Piece& p : pieces_) free_.push_back(&p);
}

PieceQueue::Piece* PieceQueue::TakeFree() {
  Piece* p;
  {
    std::unique_lock<Mutex> lock(mu_);
    cv_.Wait(lock, [this] { return stopped_ || !free_.empty(); });
    if (stopped_) return nullptr;
    p = free_.front();
    free_.pop_front();
  }
  // Pieces get their buffers when first taken: a short exchange uses one.
  if (!p->data) p->data.reset(new char[kIoPiece]);
  return p;
}

void PieceQueue::PutFull(Piece* p) {
  {
    std::lock_guard<Mutex> lock(mu_);
    full_.push_back(p);
  }
  cv_.NotifyAll();
}

PieceQueue::Piece* PieceQueue::TakeFull() {
  std::unique_lock<Mutex> lock(mu_);
  cv_.Wait(lock, [this] { return stopped_ || closed_ || !full_.empty(); });
  if (stopped_ || full_.empty()) return nullptr;
  Piece* p = full_.front();
  full_.pop_front();
  return p;
}

void PieceQueue::PutFree(Piece* p) {
  {
    std::lock_guard<Mutex> lock(mu_);
    free_.push_back(p);
  }
  cv_.NotifyAll();
}

void PieceQueue::Close() {
  {
    std::lock_guard<Mutex> lock(mu_);
    closed_ = true;
  }
  cv_.NotifyAll();
}

void PieceQueue::Stop() {
  {
    std::lock_guard<Mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.NotifyAll();
}

// ---------------------------------------------------------------------------
// WriteBehind

WriteBehind::WriteBehind(ByteSink& out) : out_(out), queue_(kPieces) {}

WriteBehind::~WriteBehind() {
  queue_.Stop();
  pool_.Join();
}

void WriteBehind::Run() {
  while (PieceQueue::Piece* p = queue_.TakeFull()) {
    if (!out_.WriteAll(p->data.get(), p->size)) {
      failed_ = true;
      queue_.Stop();
      return;
    }
    queue_.PutFree(p);
  }
}

char* WriteBehind::Buffer() {
  if (held_) {
    // A second piece follows the first: from now on pieces are written on
    // a thread of their own while the next is filled.
    if (!started_) {
      started_ = true;
      pool_.Start(1, [this] { Run(); });
    }
    Pass(held_);
    held_ = nullptr;
  }
  if (!current_) current_ = queue_.TakeFree();
  return current_ ? current_->data.get() : nullptr;
}

void WriteBehind::Write(size_t n) {
  PieceQueue::Piece* p = current_;
  current_ = nullptr;
  p->size = n;
  // The first piece waits for a second: output of one piece needs no thread.
  if (!started_) {
    held_ = p;
    return;
  }
  Pass(p);
}

void WriteBehind::Pass(PieceQueue::Piece* p) {
  if (pool_.size() > 0) {
    queue_.PutFull(p);
  } else if (out_.WriteAll(p->data.get(), p->size)) {
    queue_.PutFree(p);
  } else {
    failed_ = true;
    queue_.Stop();
  }
}

bool WriteBehind::Finish() {
  if (held_) {
    Pass(held_);
    held_ = nullptr;
  }
  queue_.Close();
  pool_.Join();
  return !failed_;
}

}  // namespace qarvtc
