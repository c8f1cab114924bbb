#include "plugin/archive/entries/group_frames.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "plugin/archive/zstd/frame_workers.h"
#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/zstd/zstd_format.h"
#include "wcx_results.h"

namespace qarvtc {

namespace {

// What a group takes on its way: its content and its compressed form.
constexpr size_t kSlotBytes = static_cast<size_t>(kGroupSize) + ZSTD_COMPRESSBOUND(kGroupSize);
// The content of a group of a few small entries.
constexpr size_t kSmallSlotBytes = size_t{64} << 10;

// How many groups may be on workers at once at this level: as many as fit
// the writers' share of what is free now, each with a worker's context, one
// more group filling meanwhile.
size_t BudgetedGroups(int level) {
  const size_t context = ZSTD_estimateCCtxSize_usingCParams(DataFrameParams(level));
  const size_t free = std::min(kWriteShare, Uncharged());
  return free > kSlotBytes ? (free - kSlotBytes) / (kSlotBytes + context) : 0;
}

}  // namespace

struct GroupFrames::Impl {
  ByteSink& out;
  const CompressionSettings settings;
  int error = 0;  // the first failure; every later call reports it

  std::unique_ptr<CompressSlot> filling;
  std::deque<std::unique_ptr<CompressSlot>> flight;  // handed to workers, in the order of the file
  std::vector<std::unique_ptr<CompressSlot>> spare;
  size_t max_flight = 0;
  CCtxPtr here;  // for groups compressed on the caller's thread
  CompressCrew crew;

  Impl(ByteSink& sink, const CompressionSettings& s) : out(sink), settings(s), crew(s.level) {}

  int Fail(int rc) {
    if (error == 0) error = rc;
    return error;
  }

  // Starts the workers, as many as the settings ask for and the budget
  // holds; none when even one group on a worker does not fit.
  void StartWorkers() {
    const size_t fit = BudgetedGroups(settings.level);
    const int workers = static_cast<int>(
        std::min<size_t>({static_cast<size_t>(WorkerCount(settings.threads)), fit, 64}));
    if (workers < 2) return;
    max_flight = static_cast<size_t>(crew.Start(workers));
  }

  void StopWorkers() {
    crew.Stop();
    max_flight = 0;
  }

  int Write(CompressSlot& slot) {
    if (slot.rc) return Fail(slot.rc);
    return out.WriteAll(slot.out.data(), slot.out_size) ? 0 : Fail(E_EWRITE);
  }

  // Waits for the oldest group on the workers, writes it, and keeps its
  // slot for another group.
  int WriteOldest() {
    std::unique_ptr<CompressSlot> slot = std::move(flight.front());
    flight.pop_front();
    crew.Wait(*slot);
    const int rc = Write(*slot);
    spare.push_back(std::move(slot));
    return rc;
  }

  // Writes every group on the workers, in order.
  int WriteInFlight() {
    while (!flight.empty()) {
      if (int rc = WriteOldest()) return rc;
    }
    return 0;
  }

  // A slot for the next group: a spare one, or a new one that holds
  // nothing yet (Room gives it its bytes).
  void TakeSlot() {
    if (!spare.empty()) {
      filling = std::move(spare.back());
      spare.pop_back();
    } else {
      filling = std::make_unique<CompressSlot>();
    }
    filling->in_size = 0;
    filling->out_size = 0;
    filling->rc = 0;
    filling->done = false;
  }

  // Makes room for n more bytes in the open group, opening one when none
  // is: *at is where they go. Nothing to do for n == 0 (*at stays null).
  int Open(uint64_t n, uint8_t** at) {
    if (error) return error;
    if (n == 0) return 0;
    if (!filling) TakeSlot();
    CompressSlot& slot = *filling;
    if (n > kGroupSize - slot.in_size) return Fail(E_EWRITE);
    if (int rc = Room(static_cast<size_t>(n))) return rc;
    *at = slot.in.data() + slot.in_size;
    return 0;
  }

  // Room in the filling slot for n more bytes (n fits the group's bound).
  // A group of a few small entries takes a small slot; one that outgrows it
  // takes a whole group's bound at once, so that a slot is copied at most
  // once. When the budget has no room, spare slots are given back and the
  // groups on the workers written until it has.
  int Room(size_t n) {
    CompressSlot& slot = *filling;
    const size_t need = slot.in_size + n;
    if (need <= slot.in.capacity()) return 0;
    const size_t grown = need <= kSmallSlotBytes ? kSmallSlotBytes : static_cast<size_t>(kGroupSize);
    while (!slot.in.Grow(grown, slot.in_size)) {
      if (!spare.empty()) {
        spare.clear();
      } else if (flight.empty()) {
        return Fail(E_NO_MEMORY);
      } else if (int rc = WriteOldest()) {
        return rc;
      }
    }
    return 0;
  }
};

GroupFrames::GroupFrames(ByteSink& out, const CompressionSettings& settings)
    : impl_(std::make_unique<Impl>(out, settings)) {}

GroupFrames::~GroupFrames() = default;

uint64_t GroupFrames::size() const { return impl_->filling ? impl_->filling->in_size : 0; }

int GroupFrames::Append(const void* data, size_t n) {
  uint8_t* at = nullptr;
  if (int rc = impl_->Open(n, &at)) return rc;
  if (!at) return 0;
  std::memcpy(at, data, n);
  impl_->filling->in_size += n;
  return 0;
}

int GroupFrames::Fill(const std::string& head, uint64_t n, ByteReader& data) {
  uint8_t* at = nullptr;
  if (int rc = impl_->Open(head.size() + n, &at)) return rc;
  if (!at) return 0;
  // The group's size moves only once the whole entry is in.
  std::memcpy(at, head.data(), head.size());
  uint8_t* end = at + head.size();
  for (uint64_t left = n; left > 0;) {
    size_t got = 0;
    if (int rc = data.ReadSome(end, static_cast<size_t>(left), &got)) return impl_->Fail(rc);
    if (got == 0) return impl_->Fail(E_EREAD);
    end += got;
    left -= got;
  }
  impl_->filling->in_size += static_cast<size_t>(end - at);
  return 0;
}

int GroupFrames::Close(bool more) {
  Impl& g = *impl_;
  if (g.error) return g.error;
  if (g.filling && g.filling->in_size > 0) {
    if (more && g.crew.workers() == 0) g.StartWorkers();
    if (g.crew.workers() > 0) {
      CompressSlot* slot = g.filling.get();
      g.flight.push_back(std::move(g.filling));
      g.crew.Hand(slot);
      while (more && g.flight.size() > g.max_flight) {
        if (int rc = g.WriteOldest()) return rc;
      }
    } else {
      if (!g.here) {
        g.here = NewDataFrameEncoder(g.settings.level);
        if (!g.here) return g.Fail(E_NO_MEMORY);
      }
      std::unique_ptr<CompressSlot> slot = std::move(g.filling);
      if (int rc = slot->Compress(g.here.get())) return g.Fail(rc);
      if (int rc = g.Write(*slot)) return rc;
      g.spare.push_back(std::move(slot));
    }
  }
  if (more) return 0;
  // Everything is out: the workers and the slots give their memory back
  // for what comes next (a large file's own workers, say).
  if (int rc = g.WriteInFlight()) return rc;
  g.StopWorkers();
  g.filling.reset();
  g.spare.clear();
  return 0;
}

}  // namespace qarvtc
