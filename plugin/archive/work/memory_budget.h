// The plug-in's memory budget: a bound on what its large buffers and zstd
// contexts take at once, whatever the input, the number of cores, `threads=`
// or the level. Every buffer whose size or number follows those (frames
// decoded ahead, the encoder's frames, every zstd context with its window) is
// charged to it before it is allocated; a charge that does not fit fails, and
// the work then takes a leaner way or reports E_NO_MEMORY. The rest (fixed
// buffers of a few MiB, names, headers, thread stacks) has a share of its own.
#ifndef QARV_PLUGIN_ARCHIVE_WORK_MEMORY_BUDGET_H_
#define QARV_PLUGIN_ARCHIVE_WORK_MEMORY_BUDGET_H_

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_customMem
#include <zstd.h>

#include <cstddef>
#include <cstdint>

namespace qarvtc {

// The bound on the process's memory for the plug-in's work: a 32-bit process
// has 2 GiB of address space, shared with its host.
constexpr size_t kMemoryBudget = sizeof(void*) == 4 ? size_t{256} << 20 : size_t{512} << 20;
// What charges may add up to: the budget less the share of what is not
// charged.
constexpr size_t kChargeLimit = kMemoryBudget - (size_t{48} << 20);
// Reading (frames decoded ahead or straight to a file) and writing (the
// encoder's workers) each have half of that, so that a rewrite, which does
// both at once, fits.
constexpr size_t kReadShare = kChargeLimit / 2;
constexpr size_t kWriteShare = kChargeLimit / 2;

// Takes n bytes from the budget; false, taking nothing, when they do not fit.
bool TryCharge(size_t n);
// Gives back n bytes charged before.
void Uncharge(size_t n);
// What may still be charged now: how many workers to start follows it.
size_t Uncharged();
// What is charged now, and the most that was at once since the last reset
// (for tests and benchmarks).
size_t Charged();
size_t PeakCharged();
void ResetPeakCharged();

// Memory for zstd contexts that is charged to the budget: a context made with
// it fails with a memory error instead of going over.
ZSTD_customMem BudgetedZstdMemory();

// A buffer charged to the budget for as long as it holds its bytes.
class BudgetBuffer {
 public:
  BudgetBuffer() = default;
  ~BudgetBuffer();
  BudgetBuffer(BudgetBuffer&& other) noexcept;
  BudgetBuffer& operator=(BudgetBuffer&& other) noexcept;
  BudgetBuffer(const BudgetBuffer&) = delete;
  BudgetBuffer& operator=(const BudgetBuffer&) = delete;

  // Holds at least n bytes: keeps its bytes when they are enough, else gives
  // them back and takes n. False, holding nothing, when the budget or the
  // allocator has no room.
  bool Reserve(size_t n);
  // Holds at least n bytes, its first `keep` bytes (keep <= capacity())
  // kept. False, holding what it held, when the budget or the allocator has
  // no room.
  bool Grow(size_t n, size_t keep);
  // Gives its bytes back.
  void Free();

  uint8_t* data() const { return data_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_WORK_MEMORY_BUDGET_H_
