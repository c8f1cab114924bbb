// What a walk over an archive remembers per name or per entry, in one block
// of fixed-size slots (open addressing) that grows by doubling up to a bound
// and is charged to the memory budget while it is held. Past the bound, or
// when the budget has no room to grow, it takes no new keys and says it is
// full: its owner then finds what it does not hold another way (by walking
// the archive again), so that memory stays bounded whatever the number of
// entries. Keys and values are plain values (trivially copyable).
#ifndef QARV_PLUGIN_ARCHIVE_ENTRIES_COMPACT_TABLE_H_
#define QARV_PLUGIN_ARCHIVE_ENTRIES_COMPACT_TABLE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "plugin/archive/work/memory_budget.h"
#include "plugin/archive/entries/name_digest.h"

namespace qarvtc {

// Where a key's slots start: the high bits of a multiplicative hash, as many
// as the table has slots (2^bits).
inline uint64_t SpreadKey(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
inline uint64_t TableHash(const NameDigest& key) { return SpreadKey(key.low ^ key.high); }
inline uint64_t TableHash(uint64_t key) { return SpreadKey(key); }

template <typename Key, typename Value>
class CompactTable {
  static_assert(std::is_trivially_copyable<Key>::value && std::is_trivially_copyable<Value>::value,
                "slots are moved as bytes");

 public:
  // The table never holds more than max_bytes of slots.
  explicit CompactTable(size_t max_bytes) : max_slots_(SlotsWithin(max_bytes)) {}
  CompactTable(const CompactTable&) = delete;
  CompactTable& operator=(const CompactTable&) = delete;

  // The value held for key, or null.
  const Value* Find(const Key& key) const {
    if (count_ == 0) return nullptr;
    const Slot* slots = Slots();
    for (size_t at = Start(key);; at = (at + 1) & mask_) {
      if (!slots[at].used) return nullptr;
      if (slots[at].key == key) return &slots[at].value;
    }
  }

  // Sets key's value. False, holding nothing more, when key is new and the
  // table cannot grow to take it: from then on full() is true.
  bool Put(const Key& key, const Value& value) {
    if (Slot* slot = Place(key)) {
      if (!slot->used) ++count_;
      *slot = Slot{key, value, true};
      return true;
    }
    full_ = true;
    return false;
  }

  // A key was turned away: what the table does not hold may still exist.
  bool full() const { return full_; }

 private:
  struct Slot {
    Key key;
    Value value;
    bool used;
  };
  static constexpr size_t kFirstSlots = 1024;

  // The most slots, a power of two, that fit in bytes (0 when none does).
  static size_t SlotsWithin(size_t bytes) {
    if (bytes < sizeof(Slot)) return 0;
    size_t slots = 1;
    while (slots <= bytes / sizeof(Slot) / 2) slots *= 2;
    return slots;
  }

  Slot* Slots() const { return reinterpret_cast<Slot*>(buffer_.data()); }
  size_t Start(const Key& key) const { return static_cast<size_t>(TableHash(key) >> shift_); }

  // The slot that holds key, or the free one it goes into (growing first
  // when the table is three quarters full); null when there is no room.
  Slot* Place(const Key& key) {
    if (buffer_.data() == nullptr && !Grow()) return nullptr;
    for (;;) {
      Slot* slots = Slots();
      size_t at = Start(key);
      while (slots[at].used && !(slots[at].key == key)) at = (at + 1) & mask_;
      if (slots[at].used) return &slots[at];
      if ((count_ + 1) * 4 <= (mask_ + 1) * 3) return &slots[at];
      if (!Grow()) return nullptr;
    }
  }

  // Doubles the slots (or makes the first ones), moving what is held.
  bool Grow() {
    const size_t slots =
        buffer_.data() == nullptr ? std::min(kFirstSlots, max_slots_) : (mask_ + 1) * 2;
    if (slots == 0 || slots > max_slots_) return false;
    BudgetBuffer grown;
    if (!grown.Reserve(slots * sizeof(Slot))) return false;
    std::memset(grown.data(), 0, slots * sizeof(Slot));
    Slot* into = reinterpret_cast<Slot*>(grown.data());
    unsigned bits = 0;
    while ((size_t{1} << bits) < slots) ++bits;
    const unsigned shift = 64 - bits;
    if (buffer_.data() != nullptr) {
      const Slot* from = Slots();
      for (size_t i = 0; i <= mask_; ++i) {
        if (!from[i].used) continue;
        size_t at = static_cast<size_t>(TableHash(from[i].key) >> shift);
        while (into[at].used) at = (at + 1) & (slots - 1);
        into[at] = from[i];
      }
    }
    buffer_ = std::move(grown);
    mask_ = slots - 1;
    shift_ = shift;
    return true;
  }

  const size_t max_slots_;
  BudgetBuffer buffer_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t count_ = 0;
  bool full_ = false;
};

}  // namespace qarvtc

#endif  // QARV_PLUGIN_ARCHIVE_ENTRIES_COMPACT_TABLE_H_
