/*
 * Keeps one count of charged bytes, shared by zstd's allocator callbacks and BudgetBuffer. Both
 * charge before malloc, give the charge back if it fails, and uncharge after free. Relaxed atomics
 * suffice because the counters carry only numbers and publish no other data between threads.
 */
#include "plugin/archive/work/memory_budget.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qarvtc {
namespace {

std::atomic<size_t> g_charged{0};
std::atomic<size_t> g_peak{0};

// zstd's allocations carry their size in front of them, so that freeing
// gives back what was charged; the header keeps the bytes after it aligned
// as malloc aligns.
constexpr size_t kHeader = alignof(std::max_align_t);

void* ZstdAlloc(void*, size_t n) {
  // The first test keeps n + kHeader from wrapping. With a 16-byte header, a request for 100 bytes
  // charges 116.
  if (n > SIZE_MAX - kHeader || !TryCharge(n + kHeader)) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(n + kHeader));
  if (!p) {
    Uncharge(n + kHeader);
    return nullptr;
  }
  std::memcpy(p, &n, sizeof n);
  return p + kHeader;
}

void ZstdFree(void*, void* address) {
  if (!address) return;
  uint8_t* p = static_cast<uint8_t*>(address) - kHeader;
  size_t n;
  std::memcpy(&n, p, sizeof n);
  std::free(p);
  Uncharge(n + kHeader);
}

}  // namespace

bool TryCharge(size_t n) {
  size_t now = g_charged.load(std::memory_order_relaxed);
  do {
    // With charges and uncharges matched, now stays within kChargeLimit, so this subtraction
    // cannot wrap as now + n could. A failed exchange reloads now and the check runs again.
    if (n > kChargeLimit - now) return false;
  } while (!g_charged.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now + n > peak && !g_peak.compare_exchange_weak(peak, now + n, std::memory_order_relaxed)) {
  }
  return true;
}

void Uncharge(size_t n) { g_charged.fetch_sub(n, std::memory_order_relaxed); }

size_t Charged() { return g_charged.load(std::memory_order_relaxed); }
size_t Uncharged() {
  const size_t now = Charged();
  return now < kChargeLimit ? kChargeLimit - now : 0;
}
size_t PeakCharged() { return g_peak.load(std::memory_order_relaxed); }
void ResetPeakCharged() { g_peak.store(Charged(), std::memory_order_relaxed); }

ZSTD_customMem BudgetedZstdMemory() { return ZSTD_customMem{ZstdAlloc, ZstdFree, nullptr}; }

BudgetBuffer::~BudgetBuffer() { Free(); }

// The emptied source frees nothing, so the charge is given back once.
BudgetBuffer::BudgetBuffer(BudgetBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

BudgetBuffer& BudgetBuffer::operator=(BudgetBuffer&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool BudgetBuffer::Reserve(size_t n) {
  if (n <= capacity_) return true;
  // Freed before charging, so old and new never count together; the old contents are lost even
  // when the charge fails.
  Free();
  if (!TryCharge(n)) return false;
  data_ = static_cast<uint8_t*>(std::malloc(n));
  if (!data_) {
    Uncharge(n);
    return false;
  }
  capacity_ = n;
  return true;
}

bool BudgetBuffer::Grow(size_t n, size_t keep) {
  if (n <= capacity_) return true;
  // The old block stays charged until the copy is done: growing from 1 MiB to 3 MiB peaks at 4
  // MiB.
  if (!TryCharge(n)) return false;
  uint8_t* grown = static_cast<uint8_t*>(std::malloc(n));
  if (!grown) {
    Uncharge(n);
    return false;
  }
  if (keep > 0) std::memcpy(grown, data_, keep);
  Free();
  data_ = grown;
  capacity_ = n;
  return true;
}

void BudgetBuffer::Free() {
  if (!data_) return;
  std::free(data_);
  Uncharge(capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace qarvtc
