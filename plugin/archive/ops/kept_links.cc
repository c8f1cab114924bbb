/*
 * Tracks which old file's bytes each name now gives and which kept entry carries them, and plans
 * each link by comparing the two; later entries overwrite earlier ones of the same name.
 */
#include "plugin/archive/ops/kept_links.h"

namespace qarvtc {

KeptLinks::KeptLinks(size_t max_bytes) : gives_(max_bytes), carriers_(max_bytes) {}

void KeptLinks::KeptFile(const std::string& name, uint64_t index, const EntryPlace& place) {
  const NameDigest digest = DigestOf(name);
  gives_.Put(digest, index);
  carriers_.Put(index, Carrier{digest, index, place});
}

KeptLinks::Plan KeptLinks::KeptLink(const std::string& name, uint64_t index,
                                    const EntryPlace& place, const std::string& link_target,
                                    std::optional<uint64_t> bytes, const Lookup& gives) {
  // A link that named nothing before it names nothing after it either.
  if (!bytes) return {};
  bool target_gives = false;
  if (const uint64_t* known = gives_.Find(DigestOf(link_target))) {
    target_gives = *known == *bytes;
  } else if (gives_.full()) {
    // An empty answer never equals `bytes`, which is set here, so the link counts as cut off.
    target_gives = gives(link_target) == bytes;
  }
  Plan plan;
  if (!target_gives) {
    const Carrier* carrier = carriers_.Find(*bytes);
    // The carrier's name may have been taken since: if link b carries file 0 and a file b at index
    // 2 follows, b gives 2, so the next link to 0 becomes a file.
    const uint64_t* carried = carrier ? gives_.Find(carrier->name) : nullptr;
    if (carried && *carried == *bytes) {
      plan = {Way::kRelink, carrier->index, carrier->place};
    } else {
      plan.way = Way::kAsFile;
      carriers_.Put(*bytes, Carrier{DigestOf(name), index, place});
    }
  }
  gives_.Put(DigestOf(name), *bytes);
  return plan;
}

}  // namespace qarvtc
