#include "plugin/archive/ops/kept_links.h"

namespace qarvtc {

void KeptLinks::KeptFile(const std::string& name, uint64_t index) {
  gives_[name] = index;
  carrier_[index] = name;
}

KeptLinks::Plan KeptLinks::KeptLink(const std::string& name, const std::string& link_target,
                                    std::optional<uint64_t> bytes) {
  // A link that named nothing before it names nothing after it either.
  if (!bytes) return {};
  auto gives = [&](const std::string& n) {
    auto it = gives_.find(n);
    return it != gives_.end() && it->second == *bytes;
  };
  Plan plan;
  if (!gives(link_target)) {
    auto carrier = carrier_.find(*bytes);
    if (carrier != carrier_.end() && gives(carrier->second)) {
      plan = {Way::kRelink, carrier->second};
    } else {
      plan.way = Way::kAsFile;
      carrier_[*bytes] = name;
    }
  }
  gives_[name] = *bytes;
  return plan;
}

}  // namespace qarvtc
